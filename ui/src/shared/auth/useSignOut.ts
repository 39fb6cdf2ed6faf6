import { useState } from 'react';
import { authStore } from './store';

/**
 * Signing out, for any button that offers it: `busy` while the core ends the
 * session, then the sign-in screen.
 */
export function useSignOut(): { signOut: () => Promise<void>; busy: boolean } {
  const [busy, setBusy] = useState(false);
  const signOut = async () => {
    setBusy(true);
    try {
      await authStore.logout();
      window.location.hash = '#/sign-in';
    } catch {
      // Signing out always ends the session in the core; the state event
      // shows the outcome, so a lost answer needs no message of its own.
    } finally {
      setBusy(false);
    }
  };
  return { signOut, busy };
}
