import { invoke, listen, type AuthStateView, type EventHandler } from '../../bridge';
import { createMirror, type Mirror } from '../mirror/mirror';

/** The event the core sends with the authentication state whenever it changes. */
export const AUTH_STATE_EVENT = 'auth://state';

export interface LoginInput {
  email: string;
  password: string;
  demoOnly?: boolean;
  persistSession?: boolean;
}

export interface AuthSnapshot {
  /** Null until the core has answered for the first time. */
  state: AuthStateView | null;
  /** The effective permission keys of `state`, as a set for quick checks. */
  permissions: ReadonlySet<string>;
}

/** The core's identity commands and event, as the store needs them. */
export interface AuthBridge {
  state(): Promise<AuthStateView>;
  login(input: LoginInput): Promise<AuthStateView>;
  logout(): Promise<AuthStateView>;
  onState(handler: EventHandler): () => void;
}

const STATUSES = new Set(['unknown', 'signed_out', 'signing_in', 'signed_in']);

function isAuthState(value: unknown): value is AuthStateView {
  if (typeof value !== 'object' || value === null) return false;
  const state = value as Record<string, unknown>;
  return (
    typeof state.status === 'string' &&
    STATUSES.has(state.status) &&
    Array.isArray(state.permissions) &&
    (state.session === null || typeof state.session === 'object')
  );
}

export interface AuthStore extends Mirror<typeof AUTH_STATE_EVENT, AuthSnapshot> {
  /** Signs in; rejects with the core's message, which the state's `error` also carries. */
  login(input: LoginInput): Promise<AuthStateView>;
  logout(): Promise<AuthStateView>;
}

/**
 * The page's copy of the core's authentication state. The core signs in,
 * keeps the session and derives the permissions; the page shows what the
 * core last said, from a command's answer or from the state event.
 */
export function createAuthStore(bridge: AuthBridge): AuthStore {
  const mirror = createMirror({
    event: AUTH_STATE_EVENT,
    read: () => bridge.state(),
    readName: 'identity.state',
    isState: isAuthState,
    stateName: 'an authentication state',
    initial: { state: null, permissions: new Set<string>() } as AuthSnapshot,
    derive: (state): AuthSnapshot => ({ state, permissions: new Set(state.permissions) }),
    listen: (_event, handler) => bridge.onState(handler),
  });
  const answered = (source: string) => (state: AuthStateView) => {
    if (!mirror.accept(state, source)) throw new Error('The host answered without an authentication state');
    return state;
  };
  return {
    ...mirror,
    login: (input) => bridge.login(input).then(answered('identity.login')),
    logout: () => bridge.logout().then(answered('identity.logout')),
  };
}

/** The page's one authentication store, talking to the core through the bridge. */
export const authStore = createAuthStore({
  state: () => invoke('identity.state'),
  login: (input) => invoke('identity.login', { ...input }),
  logout: () => invoke('identity.logout'),
  onState: (handler) => listen(AUTH_STATE_EVENT, handler),
});
