import { useSyncExternalStore } from 'react';
import { useMirror } from '../mirror';
import type { AuthSessionView, AuthStatus, DeviceTrust } from '../../bridge';
import { authStore } from './store';

export interface UseAuth {
  /** `unknown` until the core has answered. */
  status: AuthStatus;
  session: AuthSessionView | null;
  deviceTrust: DeviceTrust;
  /** The effective permission keys of this user on this device. */
  permissions: ReadonlySet<string>;
  /** The last sign-in or sign-up failure. */
  error: string | null;
  isDemo: boolean;
  /** The session sits behind the PIN unlock screen. */
  locked: boolean;
  /** An app PIN is required but none is set yet. */
  pinSetupRequired: boolean;
  /** The session is kept in the OS credential store (false: in memory only). */
  persisted: boolean;
  login: typeof authStore.login;
  logout: typeof authStore.logout;
}

/** The authentication state, re-rendering whenever the core publishes a new one. */
export function useAuth(): UseAuth {
  const snapshot = useMirror(authStore);
  const state = snapshot.state;
  return {
    status: state?.status ?? 'unknown',
    session: state?.session ?? null,
    deviceTrust: state?.deviceTrust ?? 'trusted',
    permissions: snapshot.permissions,
    error: state?.error ?? null,
    isDemo: state?.isDemo ?? false,
    locked: state?.locked ?? false,
    pinSetupRequired: state?.pinSetupRequired ?? false,
    persisted: state?.persisted ?? false,
    login: authStore.login,
    logout: authStore.logout,
  };
}

/**
 * The effective permission keys alone; the set is the same object until the
 * state changes, so it can be a dependency of memos and effects.
 */
export function usePermissions(): ReadonlySet<string> {
  return useSyncExternalStore(authStore.subscribe, () => authStore.getSnapshot().permissions);
}
