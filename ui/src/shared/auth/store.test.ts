import { describe, expect, it } from 'vitest';
import type { AuthStateView, Permission } from '../../bridge';
import { createAuthStore, type AuthBridge } from './store';

function state(status: AuthStateView['status'], permissions: Permission[] = [], error: string | null = null): AuthStateView {
  const session =
    status === 'signed_in'
      ? { provider: 'demo' as const, user: { id: 'u', email: 'a@b.c', name: 'A', roles: ['admin'] }, organization: null, tenantId: 't' }
      : null;
  return { status, session, deviceTrust: 'trusted', permissions, error, isDemo: session !== null, notice: null };
}

/** A stand-in for the core's identity commands that answers what the test says and records the order of calls. */
function fakeBridge(initial: AuthStateView, answers: Partial<Record<'login' | 'logout', () => Promise<AuthStateView>>> = {}) {
  const order: string[] = [];
  let emit: ((payload: unknown) => void) | null = null;
  let resolveState!: (value: AuthStateView) => void;
  const bridge: AuthBridge = {
    state: () => {
      order.push('state');
      return new Promise((resolve) => (resolveState = resolve));
    },
    login: (input) => {
      order.push(`login ${input.email} demo=${String(input.demoOnly)} keep=${String(input.persistSession)}`);
      return answers.login ? answers.login() : Promise.resolve(state('signed_in', ['CAN_VIEW']));
    },
    logout: () => (answers.logout ? answers.logout() : Promise.resolve(state('signed_out'))),
    onState: (handler) => {
      order.push('listen');
      emit = handler;
      return () => {
        emit = null;
      };
    },
  };
  return { bridge, order, answerState: () => resolveState(initial), emit: (payload: unknown) => emit?.(payload) };
}

describe('AuthStore', () => {
  it('listens before asking and keeps a state event that overtook the first answer', async () => {
    const fake = fakeBridge(state('signed_out'));
    const store = createAuthStore(fake.bridge);
    expect(store.getSnapshot().state).toBeNull();
    const started = store.start();
    expect(store.start()).toBe(started);
    expect(fake.order).toEqual(['listen', 'state']);

    fake.emit(state('signed_in', ['CAN_VIEW', 'CAN_EDIT']));
    fake.answerState();
    await started;
    expect(store.getSnapshot().state?.status).toBe('signed_in');
    expect([...store.getSnapshot().permissions]).toEqual(['CAN_VIEW', 'CAN_EDIT']);
  });

  it('publishes answers and events, ignores a payload that is no state, and keeps the permission set stable between changes', async () => {
    const fake = fakeBridge(state('signed_out'));
    const store = createAuthStore(fake.bridge);
    const seen: string[] = [];
    store.subscribe(() => seen.push(store.getSnapshot().state?.status ?? 'none'));
    const started = store.start();
    fake.answerState();
    await started;
    const before = store.getSnapshot().permissions;

    fake.emit({ status: 'signed_in' });
    fake.emit({ status: 'nonsense', permissions: [], session: null });
    expect(store.getSnapshot().permissions).toBe(before);

    await store.login({ email: 'a@b.c', password: 'pw', demoOnly: true, persistSession: false });
    expect(fake.order).toContain('login a@b.c demo=true keep=false');
    expect(store.getSnapshot().permissions.has('CAN_VIEW')).toBe(true);
    // An older event arriving after the answer, then the newest one.
    fake.emit(state('signing_in'));
    fake.emit(state('signed_in', ['CAN_VIEW']));
    await store.logout();
    expect(seen).toEqual(['signed_out', 'signed_in', 'signing_in', 'signed_in', 'signed_out']);
    expect(store.getSnapshot().permissions.size).toBe(0);
  });

  it('passes a refused sign-in on to the caller', async () => {
    const fake = fakeBridge(state('signed_out'), { login: () => Promise.reject(new Error('Invalid email or password')) });
    const store = createAuthStore(fake.bridge);
    const started = store.start();
    fake.answerState();
    await started;
    await expect(store.login({ email: 'a@b.c', password: 'x' })).rejects.toThrow('Invalid email or password');
    expect(store.getSnapshot().state?.status).toBe('signed_out');
  });
});
