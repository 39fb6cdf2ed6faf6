import { Suspense, lazy, useEffect, useRef, type ReactNode } from 'react';
import { returnPath, signInHref, useAuth } from '../shared/auth';
import { Spinner } from '../ui';
import { useRoutePath } from './router';

const SignInScreen = lazy(() => import('../features/auth/SignInScreen'));

/**
 * Signed out, the welcome screen (sign in, create an account, explore the
 * demo) is the only door: no shell, no dashboard, no guarded screen behind
 * it. An address opened while signed out is kept as the sign-in screen's
 * way back, and once signed in the shell opens there.
 */
export function WelcomeGate({ children }: { children: ReactNode }) {
  const { status, session } = useAuth();
  const signedIn = status === 'signed_in' && session !== null;
  const wasSignedIn = useRef(signedIn);
  const path = useRoutePath();

  useEffect(() => {
    const hash = window.location.hash;
    if (!signedIn && path !== '/sign-in') {
      // Keep where the person was going; the sign-in screen comes back to it.
      window.history.replaceState(null, '', signInHref(path));
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    }
    if (signedIn && !wasSignedIn.current && path === '/sign-in') {
      // Just signed in: go on to where the person was going rather than to
      // the account panel of the sign-in screen.
      window.history.replaceState(null, '', `#${returnPath(hash)}`);
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    }
    wasSignedIn.current = signedIn;
  }, [signedIn, path]);

  if (signedIn) return <>{children}</>;
  return (
    <main className="welcome" id="main" tabIndex={-1}>
      <Suspense
        fallback={
          <div className="screen-loading">
            <Spinner label="Opening…" size={22} />
          </div>
        }
      >
        <SignInScreen />
      </Suspense>
    </main>
  );
}
