import { useState, useSyncExternalStore } from 'react';
import { sessionNotice } from './sessionNotice';
import { authStore } from './store';

/**
 * An information banner with the core's note about the signed-in session
 * (for example that it lasts for this session only). It is news, not a
 * failure: the person is signed in. Dismissed, it stays away until the next
 * sign-in.
 */
export function SessionNotice() {
  const state = useSyncExternalStore(authStore.subscribe, () => authStore.getSnapshot().state);
  const notice = sessionNotice(state);
  const signedIn = state?.status === 'signed_in';
  const [dismissed, setDismissed] = useState(false);
  const [wasSignedIn, setWasSignedIn] = useState(signedIn);

  // A sign-out forgets the dismissal, so the next sign-in's notice shows.
  if (signedIn !== wasSignedIn) {
    setWasSignedIn(signedIn);
    if (!signedIn) setDismissed(false);
  }

  if (notice === null || dismissed) return null;
  return (
    <div className="banner banner--info" role="status" data-testid="session-notice">
      <p className="banner__text">{notice}</p>
      <button type="button" className="button button--quiet" onClick={() => setDismissed(true)}>
        Dismiss
      </button>
    </div>
  );
}
