export { AUTH_STATE_EVENT, authStore, createAuthStore, type AuthStore, type AuthBridge, type AuthSnapshot, type LoginInput } from './store';
export { useAuth, usePermissions, type UseAuth } from './useAuth';
export { returnPath, signInHref } from './returnPath';
export { useSignOut } from './useSignOut';
export { SessionNotice } from './SessionNotice';
export { sessionNotice } from './sessionNotice';
