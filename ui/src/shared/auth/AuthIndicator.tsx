import './auth.css';
import { useAuth } from './useAuth';
import { useSignOut } from './useSignOut';

/**
 * The top bar's account corner: who is signed in with a "Sign out" button, or
 * a "Sign in" link. Nothing shows while the state is still unknown.
 */
export function AuthIndicator() {
  const { status, session, isDemo } = useAuth();
  const { signOut, busy } = useSignOut();

  if (status === 'unknown') return null;

  if (status !== 'signed_in' || !session) {
    return (
      <div className="auth-indicator" data-testid="auth-indicator" data-status={status}>
        <a className="button button--quiet" href="#/sign-in">
          Sign in
        </a>
      </div>
    );
  }

  const who = session.user.name || session.user.email;
  return (
    <div className="auth-indicator" data-testid="auth-indicator" data-status={status}>
      <span className="auth-indicator__user" data-testid="auth-user" title={session.user.email}>
        {who}
      </span>
      {isDemo ? <span className="auth-indicator__demo">Demo</span> : null}
      <button className="button" type="button" onClick={() => void signOut()} disabled={busy}>
        Sign out
      </button>
    </div>
  );
}
