import { invoke, listen, type AuthStateView } from '../../bridge';
import { createLogger } from '../../logging';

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
  onState(handler: (payload: unknown) => void): () => void;
}

const log = createLogger('auth');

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

const EMPTY: AuthSnapshot = { state: null, permissions: new Set() };

/**
 * The page's copy of the core's authentication state. The core signs in,
 * keeps the session and derives the permissions; the store shows what the
 * core last said, from a command's answer or from the state event. In
 * browser mode answers and events travel on different connections, so an
 * older event may land after an answer; the core publishes every change as
 * an event in order, so the last event always brings the store to the
 * current state.
 */
export class AuthStore {
  private snapshot: AuthSnapshot = EMPTY;
  private readonly listeners = new Set<() => void>();
  private started: Promise<AuthSnapshot> | null = null;
  private stateEventSeen = false;

  constructor(private readonly bridge: AuthBridge) {}

  readonly getSnapshot = (): AuthSnapshot => this.snapshot;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Starts following the core's state: listens for the event, then asks. Runs once. */
  start(): Promise<AuthSnapshot> {
    if (!this.started) {
      const stopListening = this.bridge.onState((payload) => this.takeEvent(payload));
      this.started = this.bridge.state().then(
        (state) => {
          // A state event that arrived meanwhile is at least as new as this answer.
          if (!this.stateEventSeen) this.takeAnswer(state);
          return this.snapshot;
        },
        (error: unknown) => {
          stopListening();
          this.started = null;
          throw error;
        },
      );
    }
    return this.started;
  }

  /** Signs in; rejects with the core's message, which the state's `error` also carries. */
  readonly login = async (input: LoginInput): Promise<AuthStateView> => {
    const state = await this.bridge.login(input);
    this.takeAnswer(state);
    return state;
  };

  readonly logout = async (): Promise<AuthStateView> => {
    const state = await this.bridge.logout();
    this.takeAnswer(state);
    return state;
  };

  private takeAnswer(state: unknown): void {
    if (!isAuthState(state)) {
      throw new Error('The host answered without an authentication state');
    }
    this.publish(state);
  }

  private takeEvent(payload: unknown): void {
    if (!isAuthState(payload)) {
      log.warn('Ignored an authentication state event without a state');
      return;
    }
    this.stateEventSeen = true;
    this.publish(payload);
  }

  private publish(state: AuthStateView): void {
    this.snapshot = { state, permissions: new Set(state.permissions) };
    for (const listener of [...this.listeners]) listener();
  }
}

/** The page's one authentication store, talking to the core through the bridge. */
export const authStore = new AuthStore({
  state: () => invoke('identity.state'),
  login: (input) => invoke('identity.login', { ...input }),
  logout: () => invoke('identity.logout'),
  onState: (handler) => listen(AUTH_STATE_EVENT, handler),
});
