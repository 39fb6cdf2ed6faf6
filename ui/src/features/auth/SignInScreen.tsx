import '../../shared/auth/auth.css';
import './signin.css';
import { useEffect, useId, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { BridgeError, invoke, type AuthSessionView, type SecurityPrefs } from '../../bridge';
import { returnPath, useAuth, useSignOut } from '../../shared/auth';
import { platformLabel, useOptionalBootInfo } from '../../shared/boot';
import { useSettings } from '../../shared/settings';
import { DocumentReader } from './DocumentReader';
import { AI_ACKNOWLEDGEMENT, AI_DISCLAIMER, PRIVACY, TERMS, type LegalDocument } from './legal';
import { SecurityOptions } from './SecurityOptions';
import {
  credentialStoreClaim,
  keepsSession,
  signInErrors,
  signUpErrors,
  storedSecurity,
  type FieldErrors,
  type SignUpForm,
} from './security';

type Mode = 'welcome' | 'signin' | 'signup';

/** The first demo user; the demo provider checks only the shape of the password. */
const DEMO_EMAIL = 'dana.whitlock@example.com';
const DEMO_PASSWORD = 'demo1234';

function errorText(error: unknown, fallback: string): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.trim() === '' ? fallback : text;
}

/** A refusal of one field by the core's checks, placed under that field. */
function fieldRefusal(error: unknown): FieldErrors | null {
  if (!(error instanceof BridgeError) || error.reason !== 'auth.invalid_input') return null;
  const field = (error.details as { field?: unknown } | undefined)?.field;
  return typeof field === 'string' ? { [field]: error.message } : null;
}

/** The host name of the identity service, for the footer. */
function identityHost(url: string | undefined): string | null {
  if (!url) return null;
  try {
    return new URL(url).host;
  } catch {
    return null;
  }
}

function goOn() {
  // The form stays busy until the next screen replaces it. The shell may
  // have gone on already when the signed-in state arrived first.
  const hash = window.location.hash;
  const path = hash.replace(/^#/, '').split('?')[0];
  if (path === '/sign-in' || path === '') window.location.hash = `#${returnPath(hash)}`;
}

/**
 * The way in: a welcome with the three doors (sign in, create an account,
 * explore the demo workspace), the sign-in form and the create-account form,
 * each with the device-security choices. A person already signed in sees who
 * that is and may sign out.
 */
export default function SignInScreen() {
  const { status, session, isDemo, persisted } = useAuth();
  const { settings } = useSettings();
  const identityUrl = settings?.general.identityBaseUrl ?? null;
  const stored = storedSecurity(settings?.security);
  const [choices, setChoices] = useState<SecurityPrefs | null>(null);
  const security = choices ?? stored;
  const [mode, setModeState] = useState<Mode>('welcome');
  const [busy, setBusy] = useState<null | 'signin' | 'signup' | 'demo'>(null);
  const [failure, setFailure] = useState<{ message: string; offerDemo: boolean } | null>(null);
  const [fieldErrors, setFieldErrors] = useState<FieldErrors>({});
  const [reader, setReader] = useState<LegalDocument | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);

  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [demoMode, setDemoMode] = useState(false);
  const [form, setForm] = useState<SignUpForm>({
    name: '',
    email: '',
    phone: '',
    password: '',
    confirm: '',
    consent: false,
    aiAcknowledged: false,
  });

  const setMode = (next: Mode) => {
    setModeState(next);
    setFailure(null);
    setFieldErrors({});
  };
  // Each mode announces itself: the focus moves to its title.
  const firstMode = useRef(true);
  useEffect(() => {
    if (firstMode.current) {
      firstMode.current = false;
      return;
    }
    heading.current?.focus();
  }, [mode]);

  if (status === 'signed_in' && session && busy === null) {
    return <SignedIn session={session} isDemo={isDemo} persisted={persisted} identityUrl={identityUrl} />;
  }

  /** The demo workspace, with no credentials; the stored preferences stay as they are. */
  async function openDemo(demoEmail: string, demoPassword: string) {
    setBusy('demo');
    setFailure(null);
    try {
      await invoke('identity.login', {
        email: demoEmail,
        password: demoPassword,
        demoOnly: true,
        persistSession: keepsSession(stored),
      });
      goOn();
    } catch (error) {
      setFailure({ message: errorText(error, 'Sign-in failed'), offerDemo: false });
      setBusy(null);
    }
  }

  async function signIn(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    const errors = signInErrors(email, password);
    setFieldErrors(errors);
    if (Object.keys(errors).length > 0) return;
    setBusy('signin');
    setFailure(null);
    try {
      await invoke('identity.login', { email: email.trim(), password, demoOnly: demoMode, security });
      goOn();
    } catch (error) {
      setBusy(null);
      const refused = fieldRefusal(error);
      if (refused) {
        setFieldErrors(refused);
        return;
      }
      setFailure({ message: errorText(error, 'Sign-in failed'), offerDemo: !demoMode });
    }
  }

  async function signUp(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    const errors = signUpErrors(form);
    setFieldErrors(errors);
    if (Object.keys(errors).length > 0) return;
    setBusy('signup');
    setFailure(null);
    try {
      const phone = form.phone.trim();
      await invoke('identity.signup', {
        name: form.name.trim(),
        email: form.email.trim(),
        ...(phone === '' ? {} : { phone }),
        password: form.password,
        legalConsent: form.consent,
        aiAcknowledged: form.aiAcknowledged,
        security,
      });
      goOn();
    } catch (error) {
      setBusy(null);
      const refused = fieldRefusal(error);
      if (refused) {
        setFieldErrors(refused);
        return;
      }
      setFailure({ message: errorText(error, 'Sign-up failed'), offerDemo: false });
    }
  }

  const update = (patch: Partial<SignUpForm>) => setForm((current) => ({ ...current, ...patch }));
  const footer = <Footer claim={credentialStoreClaim(mode === 'welcome' ? keepsSession(stored) : keepsSession(security))} identityUrl={identityUrl} />;
  const exploreButton = (
    <div className="sign-in__explore">
      <button type="button" className="button" onClick={() => void openDemo(DEMO_EMAIL, DEMO_PASSWORD)} disabled={busy !== null}>
        {busy === 'demo' ? 'Opening…' : 'Explore the demo workspace'}
      </button>
      <p className="sign-in__hint">No credentials needed — loads the sample workspace on this device.</p>
    </div>
  );

  const failurePanel = failure ? (
    <div className="banner banner--error" role="alert">
      <p className="banner__text" data-testid="sign-in-error">
        {failure.message}
      </p>
      {failure.offerDemo ? (
        <button type="button" className="button" onClick={() => void openDemo(email.trim(), password)} disabled={busy !== null}>
          {busy === 'demo' ? 'Opening…' : 'Open demo workspace instead'}
        </button>
      ) : null}
    </div>
  ) : null;

  if (mode === 'welcome') {
    return (
      <div className="sign-in">
        <Brand />
        <div className="page-head">
          <h1 tabIndex={-1} ref={heading}>
            Welcome to Halvern
          </h1>
          <p className="page-head__lead">
            The construction business operating system — sign in or create a free account to get started.
          </p>
        </div>
        {failurePanel}
        <div className="panel sign-in__doors">
          <div className="sign-in__actions">
            <button type="button" className="button button--primary" onClick={() => setMode('signin')}>
              Sign in
            </button>
            <button type="button" className="button" onClick={() => setMode('signup')}>
              Create free account
            </button>
          </div>
          {exploreButton}
        </div>
        {footer}
      </div>
    );
  }

  if (mode === 'signin') {
    return (
      <div className="sign-in">
        <Brand />
        <div className="page-head">
          <h1 tabIndex={-1} ref={heading}>
            Sign in to your workspace
          </h1>
          <p className="page-head__lead">Authenticates against the Velmora identity spine.</p>
        </div>
        {failurePanel}
        <form className="sign-in__form panel" onSubmit={signIn} noValidate aria-busy={busy !== null}>
          <Field label="Work email" error={fieldErrors.email}>
            {(props) => (
              <input {...props} type="email" autoComplete="username" value={email} onChange={(e) => setEmail(e.target.value)} />
            )}
          </Field>
          <Field label="Password" error={fieldErrors.password}>
            {(props) => (
              <input
                {...props}
                type="password"
                autoComplete="current-password"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
            )}
          </Field>
          <label className="sign-in__check">
            <input type="checkbox" checked={demoMode} onChange={(event) => setDemoMode(event.target.checked)} />
            Demo mode
          </label>
          <SecurityOptions value={security} onChange={setChoices} disabled={busy !== null} />
          <div className="sign-in__actions">
            <button className="button button--primary" type="submit" disabled={busy !== null}>
              {busy === 'signin' ? 'Signing in…' : 'Sign in'}
            </button>
            <button type="button" className="button button--quiet" onClick={() => setMode('signup')}>
              Create free account
            </button>
            <button type="button" className="button button--quiet" onClick={() => setMode('welcome')}>
              Back
            </button>
          </div>
        </form>
        {exploreButton}
        {footer}
      </div>
    );
  }

  return (
    <div className="sign-in">
      <Brand />
      <div className="page-head">
        <h1 tabIndex={-1} ref={heading}>
          Create your Velmora account
        </h1>
      </div>
      {failurePanel}
      <form className="sign-in__form panel" onSubmit={signUp} noValidate aria-busy={busy !== null}>
        <Field label="Your name" error={fieldErrors.name}>
          {(props) => <input {...props} autoComplete="name" value={form.name} onChange={(e) => update({ name: e.target.value })} />}
        </Field>
        <Field label="Work email" error={fieldErrors.email}>
          {(props) => (
            <input {...props} type="email" autoComplete="email" value={form.email} onChange={(e) => update({ email: e.target.value })} />
          )}
        </Field>
        <Field label="Phone (optional)">
          {(props) => <input {...props} type="tel" autoComplete="tel" value={form.phone} onChange={(e) => update({ phone: e.target.value })} />}
        </Field>
        <Field label="Password" error={fieldErrors.password}>
          {(props) => (
            <input
              {...props}
              type="password"
              autoComplete="new-password"
              value={form.password}
              onChange={(e) => update({ password: e.target.value })}
            />
          )}
        </Field>
        <Field label="Confirm password" error={fieldErrors.confirm}>
          {(props) => (
            <input
              {...props}
              type="password"
              autoComplete="new-password"
              value={form.confirm}
              onChange={(e) => update({ confirm: e.target.value })}
            />
          )}
        </Field>
        <CheckField error={fieldErrors.consent} checked={form.consent} onChange={(consent) => update({ consent })} testId="consent">
          I am 18 or over and I accept the{' '}
          <button type="button" className="link-button" onClick={() => setReader(TERMS)}>
            Terms &amp; Conditions
          </button>{' '}
          and the{' '}
          <button type="button" className="link-button" onClick={() => setReader(PRIVACY)}>
            Privacy Policy
          </button>
          .
        </CheckField>
        <div className="sign-in__notice">
          <p>
            {AI_DISCLAIMER}{' '}
            <button type="button" className="link-button" onClick={() => setReader(TERMS)}>
              Read the terms
            </button>
          </p>
        </div>
        <CheckField
          error={fieldErrors.aiAcknowledged}
          checked={form.aiAcknowledged}
          onChange={(aiAcknowledged) => update({ aiAcknowledged })}
          testId="ai-acknowledgement"
        >
          {AI_ACKNOWLEDGEMENT}
        </CheckField>
        <SecurityOptions value={security} onChange={setChoices} disabled={busy !== null} />
        <div className="sign-in__actions">
          <button className="button button--primary" type="submit" disabled={busy !== null}>
            {busy === 'signup' ? 'Creating account…' : 'Create account'}
          </button>
          <button type="button" className="button button--quiet" onClick={() => setMode('signin')}>
            Sign in
          </button>
        </div>
      </form>
      {footer}
      {reader ? <DocumentReader document={reader} identityUrl={identityUrl} onClose={() => setReader(null)} /> : null}
    </div>
  );
}

function Brand() {
  const os = useOptionalBootInfo()?.host.os;
  return (
    <div className="sign-in__brand">
      <p className="sign-in__product">Halvern</p>
      <p className="sign-in__platform">{platformLabel(os)} · works offline</p>
    </div>
  );
}

interface InputProps {
  id: string;
  className: string;
  'aria-invalid': true | undefined;
  'aria-describedby': string | undefined;
}

/** A labelled input with its error under it, tied together for screen readers. */
function Field({ label, error, children }: { label: string; error?: string; children: (props: InputProps) => ReactNode }) {
  const id = useId();
  const errorId = useId();
  return (
    <div className="sign-in__field">
      <label htmlFor={id}>{label}</label>
      {children({
        id,
        className: 'input',
        'aria-invalid': error ? true : undefined,
        'aria-describedby': error ? errorId : undefined,
      })}
      {error ? (
        <p className="sign-in__field-error" id={errorId}>
          {error}
        </p>
      ) : null}
    </div>
  );
}

function CheckField({
  checked,
  onChange,
  error,
  testId,
  children,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  error?: string;
  testId: string;
  children: ReactNode;
}) {
  const id = useId();
  const errorId = useId();
  return (
    <div className="sign-in__field">
      <div className="sign-in__check">
        <input
          id={id}
          type="checkbox"
          data-testid={testId}
          checked={checked}
          onChange={(event) => onChange(event.target.checked)}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? errorId : undefined}
        />
        <label htmlFor={id}>{children}</label>
      </div>
      {error ? (
        <p className="sign-in__field-error" id={errorId}>
          {error}
        </p>
      ) : null}
    </div>
  );
}

function Footer({ claim, identityUrl }: { claim: string; identityUrl: string | null }) {
  const host = identityHost(identityUrl ?? undefined);
  return (
    <p className="sign-in__footer" data-testid="sign-in-footer">
      {claim}
      {host ? <span className="sign-in__host"> {host}</span> : null}
    </p>
  );
}

/** Who is signed in, with the way out and the way back. */
function SignedIn({
  session,
  isDemo,
  persisted,
  identityUrl,
}: {
  session: AuthSessionView;
  isDemo: boolean;
  persisted: boolean;
  identityUrl: string | null;
}) {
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
      <Footer claim={credentialStoreClaim(persisted)} identityUrl={identityUrl} />
    </div>
  );
}
