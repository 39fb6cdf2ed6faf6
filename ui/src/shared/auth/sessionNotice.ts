import type { AuthStateView } from '../../bridge';

/** Said when the core keeps the session in memory only but sends no text of its own. */
export const SESSION_ONLY_TEXT =
  'You are signed in for this session only: the credential store of this computer is unavailable, so Halvern will ask you to sign in again next time.';

// A notice is a sentence or two; anything longer is not one.
const MAX_NOTICE_CHARS = 500;

function text(value: unknown): string | null {
  if (typeof value === 'string') return value.trim() === '' ? null : value.trim().slice(0, MAX_NOTICE_CHARS);
  if (typeof value === 'object' && value !== null) return text((value as Record<string, unknown>).message);
  return null;
}

/**
 * What the core has to say about how the signed-in session is kept, or null.
 * When the credential store is unavailable the core signs the person in for
 * this session only and says so in the authentication state (`notice`,
 * `warning`, `sessionPersistence: "session_only"`); those fields are read
 * defensively, as the state's declared shape does not carry them.
 */
export function sessionNotice(state: AuthStateView | null): string | null {
  if (!state || state.status !== 'signed_in') return null;
  const extra = state as unknown as Record<string, unknown>;
  const said = text(extra.notice) ?? text(extra.warning);
  if (said !== null) return said;
  return extra.sessionPersistence === 'session_only' ? SESSION_ONLY_TEXT : null;
}
