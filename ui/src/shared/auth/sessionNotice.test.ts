import { describe, expect, it } from 'vitest';
import type { AuthStateView } from '../../bridge';
import { SESSION_ONLY_TEXT, sessionNotice } from './sessionNotice';

const SIGNED_IN: AuthStateView = {
  status: 'signed_in',
  session: { provider: 'velmora', user: { id: 'u', email: 'a@b.c', name: 'A', roles: [] }, organization: null, tenantId: 't' },
  deviceTrust: 'trusted',
  permissions: [],
  error: null,
  isDemo: false,
};

describe('sessionNotice', () => {
  const notice = 'Signed in for this session only: the credential store is unavailable.';

  it.each<[string, Record<string, unknown>, string | null]>([
    ['a persistent session', { sessionPersistence: 'persistent' }, null],
    ['a state without the fields', {}, null],
    ['the notice text', { sessionPersistence: 'session_only', notice }, notice],
    ['a warning instead', { warning: `  ${notice}  ` }, notice],
    ['a notice object with a message', { notice: { code: 'session_only', message: notice } }, notice],
    ['session only without text', { sessionPersistence: 'session_only' }, SESSION_ONLY_TEXT],
    ['session only with an empty notice', { sessionPersistence: 'session_only', notice: '  ' }, SESSION_ONLY_TEXT],
    ['a notice that is not text', { notice: 42 }, null],
    ['a null notice', { notice: null, warning: null }, null],
  ])('%s', (_, fields, expected) => {
    expect(sessionNotice({ ...SIGNED_IN, ...fields } as AuthStateView)).toBe(expected);
  });

  it('says nothing while nobody is signed in, and cuts an overlong text', () => {
    expect(sessionNotice(null)).toBeNull();
    expect(sessionNotice({ ...SIGNED_IN, status: 'signed_out', session: null, notice } as AuthStateView)).toBeNull();
    expect(sessionNotice({ ...SIGNED_IN, notice: 'x'.repeat(10_000) } as AuthStateView)).toHaveLength(500);
  });
});
