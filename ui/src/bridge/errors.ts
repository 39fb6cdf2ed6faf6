/**
 * The kinds of failure a host call can report. They come from the host's own
 * reply envelope; screens branch on them (a permission failure reads
 * differently from a bad argument), so they are kept as a closed set.
 */
export type BridgeErrorCode = 'permission' | 'invalid_argument' | 'failed' | 'not_found' | 'conflict';

const KNOWN_CODES: ReadonlySet<string> = new Set<BridgeErrorCode>([
  'permission',
  'invalid_argument',
  'failed',
  'not_found',
  'conflict',
]);

/** Named values the host attached to a failure (never secrets). */
export type BridgeErrorDetails = Readonly<Record<string, unknown>>;

/**
 * The one error type that `invoke` rejects with. Its message is the host's
 * error text unchanged, because screens show it to the user as it stands and
 * other modules match on the host's documented prefixes.
 *
 * `reason` is the host's stable, dotted reason when it gave one
 * (`auth.invalid_credentials`, `auth.network`, `policy.device_blocked`,
 * `sync.conflict`, …): screens branch on it rather than on the message, to
 * tell a wrong password from an unreachable service. `details` are the
 * named values that came with it.
 */
export class BridgeError extends Error {
  readonly code: BridgeErrorCode;
  readonly reason: string | undefined;
  readonly details: BridgeErrorDetails | undefined;

  constructor(code: BridgeErrorCode, message: string, reason?: string, details?: BridgeErrorDetails) {
    super(message);
    this.name = 'BridgeError';
    this.code = code;
    this.reason = reason;
    this.details = details;
  }
}

/** Maps whatever the host sent as a code onto the closed set, defaulting to a plain failure. */
export function toErrorCode(value: unknown): BridgeErrorCode {
  return typeof value === 'string' && KNOWN_CODES.has(value) ? (value as BridgeErrorCode) : 'failed';
}

/** The host's reason when it is non-empty text; anything else is no reason. */
export function toErrorReason(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

/** The host's details when they are an object; anything else is no details. */
export function toErrorDetails(value: unknown): BridgeErrorDetails | undefined {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as BridgeErrorDetails)
    : undefined;
}

/** The message shown when the local server refuses the token or the page's origin. */
export const NOT_AUTHORISED_MESSAGE =
  'Not authorised: open the address printed by `halvern serve`';
