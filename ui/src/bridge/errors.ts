/**
 * The reasons a host call can fail. The first three come from the host's own
 * reply envelope; screens branch on them (a permission failure reads
 * differently from a bad argument), so they are kept as a closed set.
 */
export type BridgeErrorCode = 'permission' | 'invalid_argument' | 'failed';

const KNOWN_CODES: ReadonlySet<string> = new Set<BridgeErrorCode>([
  'permission',
  'invalid_argument',
  'failed',
]);

/**
 * The one error type that `invoke` rejects with. Its message is the host's
 * error text unchanged, because screens show it to the user as it stands and
 * other modules match on the host's documented prefixes.
 */
export class BridgeError extends Error {
  readonly code: BridgeErrorCode;

  constructor(code: BridgeErrorCode, message: string) {
    super(message);
    this.name = 'BridgeError';
    this.code = code;
  }
}

/** Maps whatever the host sent as a code onto the closed set, defaulting to a plain failure. */
export function toErrorCode(value: unknown): BridgeErrorCode {
  return typeof value === 'string' && KNOWN_CODES.has(value) ? (value as BridgeErrorCode) : 'failed';
}

/** The message shown when the local server refuses the token or the page's origin. */
export const NOT_AUTHORISED_MESSAGE =
  'Not authorised: open the address printed by `halvern serve`';
