import { describe, expect, it } from 'vitest';
import { unwrapEnvelope } from './envelope';
import { BridgeError } from './errors';

function failure(reply: unknown): BridgeError {
  try {
    unwrapEnvelope(reply);
  } catch (error) {
    expect(error).toBeInstanceOf(BridgeError);
    expect(error).toBeInstanceOf(Error);
    return error as BridgeError;
  }
  throw new Error('expected the envelope to be rejected');
}

describe('unwrapEnvelope', () => {
  it.each([
    ['an object result', '{"ok":true,"result":{"os":"linux","appVersion":"1.0.9"}}', { os: 'linux', appVersion: '1.0.9' }],
    ['a null result', '{"ok":true,"result":null}', null],
    ['a missing result, read as null', '{"ok":true}', null],
    ['a falsy result', '{"ok":true,"result":0}', 0],
    ['a text result', '{"ok":true,"result":"secret"}', 'secret'],
    ['an already parsed envelope', { ok: true, result: [1, 2] }, [1, 2]],
  ])('returns %s', (_label, reply, expected) => {
    expect(unwrapEnvelope(reply)).toEqual(expected);
  });

  it.each([
    ['permission', 'plugin:fs|read not allowed', 'permission'],
    ['invalid_argument', 'secure_store_set: missing argument `key`', 'invalid_argument'],
    ['failed', 'credential_store_get: access denied', 'failed'],
    ['not_found', 'No such project', 'not_found'],
    ['conflict', 'The record changed on the platform', 'conflict'],
    ['something_new', 'unexpected', 'failed'],
    [undefined, 'no code at all', 'failed'],
  ])('rejects code %s with the exact error text', (code, text, expectedCode) => {
    const error = failure(JSON.stringify({ ok: false, error: text, code }));
    expect(error.message).toBe(text);
    expect(error.code).toBe(expectedCode);
    expect(error.name).toBe('BridgeError');
    expect(error.reason).toBeUndefined();
    expect(error.details).toBeUndefined();
  });

  it.each([
    [
      'a reason and details',
      { reason: 'command.invalid_arguments', details: { argument: 'email' } },
      'command.invalid_arguments',
      { argument: 'email' },
    ],
    ['a reason alone', { reason: 'auth.network' }, 'auth.network', undefined],
    ['an empty reason', { reason: '' }, undefined, undefined],
    ['a reason that is not text', { reason: 7 }, undefined, undefined],
    ['details that are a list', { reason: 'policy.device_blocked', details: ['x'] }, 'policy.device_blocked', undefined],
    ['details that are null', { reason: 'sync.conflict', details: null }, 'sync.conflict', undefined],
  ])('keeps the reason of a failure with %s', (_label, extra, reason, details) => {
    const error = failure(JSON.stringify({ ok: false, error: 'refused', code: 'failed', ...extra }));
    expect(error.message).toBe('refused');
    expect(error.reason).toBe(reason);
    expect(error.details).toEqual(details);
  });

  it.each([
    ['text that is not JSON', 'Internal Server Error'],
    ['a JSON value that is not an object', '[1,2]'],
    ['an object without ok', '{"result":1}'],
    ['ok given as text', '{"ok":"true","result":1}'],
    ['null', null],
  ])('turns %s into a failed BridgeError instead of a result', (_label, reply) => {
    const error = failure(reply);
    expect(error.code).toBe('failed');
    expect(error.message).toMatch(/host sent/);
  });
});
