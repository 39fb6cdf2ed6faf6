import type { AuthStateView } from '../../bridge';

// A notice is a sentence or two; anything longer is not one.
const MAX_NOTICE_CHARS = 1000;

/**
 * What the core has to say about the signed-in session that is not an
 * error, or null: for example that the credential store is unavailable, so
 * the session lasts for this launch only. The event payload is not checked
 * field by field on its way in, so anything but non-empty text counts as no
 * notice.
 */
export function sessionNotice(state: AuthStateView | null): string | null {
  if (!state || state.status !== 'signed_in') return null;
  const notice: unknown = state.notice;
  if (typeof notice !== 'string' || notice.trim() === '') return null;
  return notice.trim().slice(0, MAX_NOTICE_CHARS);
}
