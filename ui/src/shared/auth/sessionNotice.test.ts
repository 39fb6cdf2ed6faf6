import { describe, expect, it } from 'vitest';
import type { AuthStateView } from '../../bridge';
import { sessionNotice } from './sessionNotice';

const SIGNED_IN: AuthStateView = {
  status: 'signed_in',
  session: { provider: 'velmora', user: { id: 'u', email: 'a@b.c', name: 'A', roles: [] }, organization: null, tenantId: 't' },
  deviceTrust: 'trusted',
  permissions: [],
  error: null,
  isDemo: false,
  notice: null,
};

describe('sessionNotice', () => {
  const notice = 'Signed in for this launch only: the credential store is unavailable.';

  it.each<[string, unknown, string | null]>([
    ['no notice', null, null],
    ['the notice text', notice, notice],
    ['the notice with spaces around it', `  ${notice}\n`, notice],
    ['an empty notice', '   ', null],
    ['a notice that is not text', { message: notice }, null],
    ['an overlong notice, cut short', 'x'.repeat(10_000), 'x'.repeat(1000)],
  ])('%s', (_, value, expected) => {
    expect(sessionNotice({ ...SIGNED_IN, notice: value } as AuthStateView)).toBe(expected);
  });

  it('says nothing while nobody is signed in', () => {
    expect(sessionNotice(null)).toBeNull();
    expect(sessionNotice({ ...SIGNED_IN, status: 'signed_out', session: null, notice })).toBeNull();
  });
});
