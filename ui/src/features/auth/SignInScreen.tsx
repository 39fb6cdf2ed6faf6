import '../../shared/auth/auth.css';
import { useId, useRef, useState, type FormEvent } from 'react';
import { BridgeError, type AuthSessionView } from '../../bridge';
import { returnPath, useAuth, useSignOut } from '../../shared/auth';
import { useSettings } from '../../shared/settings';

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function errorText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.trim() === '' ? 'Sign-in failed' : text;
}

/** The host name of the identity service the form signs in against, for the footer. */
function identityHost(url: string | undefined): string | null {
  if (!url) return null;
  try {
    return new URL(url).host;
  } catch {
    return null;
  }
}

/**
 * Sign in with a work e-mail and password, against the identity service or,
 * with "Demo mode" ticked, into the local demo workspace. On success the
 * person lands on the screen that sent them here (`?next=`), else on the
 * dashboard route. A person already signed in sees who that is and may sign
 * out; the form would otherwise switch accounts without a word.
 */
export default function SignInScreen() {
  const { status, session, isDemo, login } = useAuth();
  const { settings, setSection } = useSettings();
  const security = settings?.security;
  const passwordEveryLaunch = security?.requirePasswordEveryLaunch ?? false;

  const passwordInput = useRef<HTMLInputElement>(null);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [demoMode, setDemoMode] = useState(false);
  const [keepSignedIn, setKeepSignedIn] = useState<boolean | null>(null);
  const [fieldErrors, setFieldErrors] = useState<{ email?: string; password?: string }>({});
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const ids = { email: useId(), password: useId(), emailError: useId(), passwordError: useId() };

  // The tick follows the stored preference until the person changes it.
  const storedKeep = (security?.keepSignedIn ?? true) && !passwordEveryLaunch;
  const keep = passwordEveryLaunch ? false : (keepSignedIn ?? storedKeep);
  // While a password is required at every launch the tick is forced off; a
  // choice made before that no longer applies.
  if (passwordEveryLaunch && keepSignedIn !== null) setKeepSignedIn(null);

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    const errors: { email?: string; password?: string } = {};
    if (!EMAIL_PATTERN.test(email.trim())) errors.email = 'Enter a valid work email';
    if (password === '') errors.password = 'Password is required';
    setFieldErrors(errors);
    if (errors.email || errors.password) return;

    setBusy(true);
    setError(null);
    try {
      await login({ email: email.trim(), password, demoOnly: demoMode, persistSession: keep });
      if (security && !passwordEveryLaunch && keep !== security.keepSignedIn) {
        // The choice is remembered for the next sign-in; failing to store it
        // does not undo a sign-in that worked.
        await setSection('security', { keepSignedIn: keep }).catch(() => undefined);
      }
      // Still busy: the form stays up until the next screen replaces it.
      window.location.hash = `#${returnPath(window.location.hash)}`;
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
      // A wrong password is retyped; an unreachable service or another
      // failure keeps what was typed, so the person can simply try again.
      if (failure instanceof BridgeError && failure.reason === 'auth.invalid_credentials') {
        setPassword('');
        passwordInput.current?.focus();
      }
    }
  }

  const host = identityHost(settings?.general.identityBaseUrl);

  if (status === 'signed_in' && session && !busy) return <SignedIn session={session} isDemo={isDemo} />;

  return (
    <div className="sign-in">
      <div className="page-head">
        <h1 tabIndex={-1}>Sign in to your workspace</h1>
        <p className="page-head__lead">Authenticates against the Velmora identity spine.</p>
      </div>
      {error ? (
        <div className="banner banner--error" role="alert">
          <p className="banner__text" data-testid="sign-in-error">
            {error}
          </p>
        </div>
      ) : null}
      <form className="sign-in__form panel" onSubmit={submit} noValidate aria-busy={busy}>
        <div className="sign-in__field">
          <label htmlFor={ids.email}>Work email</label>
          <input
            id={ids.email}
            className="input"
            type="email"
            autoComplete="username"
            value={email}
            onChange={(event) => setEmail(event.target.value)}
            aria-invalid={fieldErrors.email ? true : undefined}
            aria-describedby={fieldErrors.email ? ids.emailError : undefined}
          />
          {fieldErrors.email ? (
            <p className="sign-in__field-error" id={ids.emailError}>
              {fieldErrors.email}
            </p>
          ) : null}
        </div>
        <div className="sign-in__field">
          <label htmlFor={ids.password}>Password</label>
          <input
            id={ids.password}
            ref={passwordInput}
            className="input"
            type="password"
            autoComplete="current-password"
            value={password}
            onChange={(event) => setPassword(event.target.value)}
            aria-invalid={fieldErrors.password ? true : undefined}
            aria-describedby={fieldErrors.password ? ids.passwordError : undefined}
          />
          {fieldErrors.password ? (
            <p className="sign-in__field-error" id={ids.passwordError}>
              {fieldErrors.password}
            </p>
          ) : null}
        </div>
        <label className="sign-in__check">
          <input type="checkbox" checked={demoMode} onChange={(event) => setDemoMode(event.target.checked)} />
          Demo mode
        </label>
        <label className="sign-in__check">
          <input
            type="checkbox"
            checked={keep}
            disabled={passwordEveryLaunch}
            onChange={(event) => setKeepSignedIn(event.target.checked)}
          />
          <span>
            Keep me <strong>signed in</strong>
          </span>
        </label>
        <div className="sign-in__actions">
          <button className="button button--primary" type="submit" disabled={busy}>
            {busy ? 'Signing in…' : 'Sign in'}
          </button>
        </div>
      </form>
      <p className="sign-in__footer">
        Tokens are stored in the OS credential manager — never on disk.
        {host ? <span className="sign-in__host"> {host}</span> : null}
      </p>
    </div>
  );
}

/** Who is signed in, with the way out and the way back. */
function SignedIn({ session, isDemo }: { session: AuthSessionView; isDemo: boolean }) {
  const { signOut, busy } = useSignOut();
  const { user, organization } = session;
  return (
    <div className="sign-in">
      <div className="page-head">
        <h1 tabIndex={-1}>You are signed in</h1>
        <p className="page-head__lead">To use another account, sign out first.</p>
      </div>
      <section className="panel sign-in__account" aria-label="Signed-in account">
        <dl className="fields">
          <div className="fields__row">
            <dt>Name</dt>
            <dd data-testid="signed-in-name">{user.name || '—'}</dd>
          </div>
          <div className="fields__row">
            <dt>Email</dt>
            <dd data-testid="signed-in-email">{user.email}</dd>
          </div>
          <div className="fields__row">
            <dt>Organisation</dt>
            <dd data-testid="signed-in-organisation">{organization?.name || 'None'}</dd>
          </div>
          {isDemo ? (
            <div className="fields__row">
              <dt>Workspace</dt>
              <dd>Demo — records stay on this device</dd>
            </div>
          ) : null}
        </dl>
        <div className="sign-in__actions">
          <button className="button button--primary" type="button" onClick={() => void signOut()} disabled={busy}>
            Sign out
          </button>
          <a className="button" href="#/">
            Back to dashboard
          </a>
        </div>
      </section>
    </div>
  );
}
