import { BridgeError, toErrorCode, toErrorDetails, toErrorReason } from './errors';

/**
 * Turns the host's reply envelope into the command's result, or throws the
 * BridgeError it describes. Both front doors deliver the same envelope, so
 * this is the single place that decides what a reply means.
 *
 * The window door hands over the envelope as JSON text; a parsed object is
 * accepted too so that a host which already decodes it keeps working.
 */
export function unwrapEnvelope(reply: unknown): unknown {
  let envelope: unknown = reply;
  if (typeof reply === 'string') {
    try {
      envelope = JSON.parse(reply);
    } catch {
      throw new BridgeError('failed', `The host sent a reply that is not JSON: ${preview(reply)}`);
    }
  }

  if (typeof envelope !== 'object' || envelope === null || Array.isArray(envelope)) {
    throw new BridgeError('failed', `The host sent a malformed reply: ${preview(String(reply))}`);
  }

  const fields = envelope as Record<string, unknown>;
  if (fields.ok === true) {
    // A command that returns nothing still answers with null, never undefined.
    return fields.result === undefined ? null : fields.result;
  }
  if (fields.ok === false) {
    const text = typeof fields.error === 'string' ? fields.error : 'The host reported an error without a message';
    throw new BridgeError(
      toErrorCode(fields.code),
      text,
      toErrorReason(fields.reason),
      toErrorDetails(fields.details),
    );
  }
  throw new BridgeError('failed', `The host sent a malformed reply: ${preview(JSON.stringify(envelope))}`);
}

/** Keeps error messages readable when the host sends something large and unexpected. */
function preview(text: string): string {
  return text.length > 120 ? `${text.slice(0, 120)}…` : text;
}
