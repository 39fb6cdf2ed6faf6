import './signin.css';
import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { invoke } from '../../bridge';
import { useSignOut } from '../../shared/auth';
import { pinInput } from './security';

export type PinMode = 'setup' | 'unlock';

function errorText(error: unknown, fallback: string): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.trim() === '' ? fallback : text;
}

/**
 * The app PIN over the whole application: "setup" asks for a new PIN twice,
 * "unlock" asks for the PIN of a locked session. The core checks the PIN;
 * this screen keeps only digits as they are typed.
 */
export function PinScreen({ mode, userName }: { mode: PinMode; userName: string | null }) {
  const [pin, setPin] = useState('');
  const [confirm, setConfirm] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const { signOut, busy: signingOut } = useSignOut();
  const field = useRef<HTMLInputElement>(null);
  const ids = { pin: useId(), confirm: useId(), error: useId(), title: useId() };
  const setup = mode === 'setup';

  useEffect(() => field.current?.focus(), [mode]);

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (setup) {
      if (!/^\d{4,8}$/.test(pin)) return setError('PIN must be 4–8 digits');
      if (pin !== confirm) return setError('PINs do not match');
    }
    setBusy(true);
    setError(null);
    try {
      if (setup) await invoke('pin.set', { pin, confirm });
      else await invoke('pin.unlock', { pin });
      // The authentication state takes the screen away.
    } catch (failure) {
      setError(errorText(failure, setup ? 'Could not set PIN' : 'Incorrect PIN'));
      if (!setup) setPin('');
      field.current?.focus();
    } finally {
      setBusy(false);
    }
  }

  const title = setup ? 'Create your app PIN' : `Welcome back${userName ? `, ${userName}` : ''}`;
  return (
    <div className="pin-screen" role="dialog" aria-modal="true" aria-labelledby={ids.title} data-testid={`pin-${mode}`}>
      <div className="pin-screen__card panel">
        <p className="sign-in__product">Halvern</p>
        <p className="sign-in__platform">{setup ? 'Set your app PIN' : 'App locked'}</p>
        <h1 id={ids.title} tabIndex={-1}>
          {title}
        </h1>
        <p className="sign-in__hint">
          {setup ? 'Unlocks the app on this device without your password. 4–8 digits.' : 'Enter your app PIN to continue.'}
        </p>
        <form className="sign-in__form" onSubmit={submit} noValidate aria-busy={busy}>
          <label className="visually-hidden" htmlFor={ids.pin}>
            {setup ? 'New PIN' : 'PIN'}
          </label>
          <input
            id={ids.pin}
            ref={field}
            className="input pin-screen__input"
            type="password"
            inputMode="numeric"
            autoComplete="off"
            maxLength={8}
            placeholder={setup ? 'New PIN' : 'PIN'}
            value={pin}
            onChange={(event) => setPin(pinInput(event.target.value))}
            aria-invalid={error ? true : undefined}
            aria-describedby={error ? ids.error : undefined}
          />
          {setup ? (
            <>
              <label className="visually-hidden" htmlFor={ids.confirm}>
                Confirm PIN
              </label>
              <input
                id={ids.confirm}
                className="input pin-screen__input"
                type="password"
                inputMode="numeric"
                autoComplete="off"
                maxLength={8}
                placeholder="Confirm PIN"
                value={confirm}
                onChange={(event) => setConfirm(pinInput(event.target.value))}
              />
            </>
          ) : null}
          {error ? (
            <p className="sign-in__field-error" id={ids.error} role="alert">
              {error}
            </p>
          ) : null}
          <div className="sign-in__actions">
            <button className="button button--primary" type="submit" disabled={busy || pin === ''}>
              {busy ? 'Working…' : setup ? 'Set PIN' : 'Unlock'}
            </button>
            {setup ? null : (
              <button type="button" className="button button--quiet" onClick={() => void signOut()} disabled={signingOut}>
                Sign out instead
              </button>
            )}
          </div>
        </form>
      </div>
    </div>
  );
}
