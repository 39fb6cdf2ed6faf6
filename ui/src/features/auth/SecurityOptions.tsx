import { useId } from 'react';
import type { SecurityPrefs } from '../../bridge';
import { DEFAULT_LOCK_MINUTES, LOCK_MINUTES } from './security';

/**
 * "Sign-in & device security": the device choices made with a sign-in,
 * stored in the `security` settings section once it succeeds.
 */
export function SecurityOptions({
  value,
  onChange,
  disabled,
}: {
  value: SecurityPrefs;
  onChange: (next: SecurityPrefs) => void;
  disabled: boolean;
}) {
  const headingId = useId();
  const minutesId = useId();
  const set = (patch: Partial<SecurityPrefs>) => onChange({ ...value, ...patch });
  const everyLaunch = value.requirePasswordEveryLaunch;
  const locking = value.lockAfterMinutes > 0;
  return (
    <fieldset className="sign-in__security" aria-labelledby={headingId} disabled={disabled}>
      <legend id={headingId}>Sign-in &amp; device security</legend>
      <label className="sign-in__check">
        <input
          type="checkbox"
          checked={value.keepSignedIn && !everyLaunch}
          disabled={everyLaunch}
          onChange={(event) => set({ keepSignedIn: event.target.checked })}
        />
        <span>
          Keep me <strong>signed in</strong> on this device
        </span>
      </label>
      <label className="sign-in__check">
        <input type="checkbox" checked={value.rememberDevice} onChange={(event) => set({ rememberDevice: event.target.checked })} />
        Remember this device
      </label>
      <label className="sign-in__check">
        <input type="checkbox" checked={value.requirePin} onChange={(event) => set({ requirePin: event.target.checked })} />
        Require app PIN to unlock
      </label>
      <div className="sign-in__inline">
        <label className="sign-in__check">
          <input
            type="checkbox"
            checked={locking}
            onChange={(event) => set({ lockAfterMinutes: event.target.checked ? DEFAULT_LOCK_MINUTES : 0 })}
          />
          Lock after inactivity
        </label>
        {locking ? (
          <>
            <label className="visually-hidden" htmlFor={minutesId}>
              Minutes without activity before locking
            </label>
            <select
              id={minutesId}
              className="input sign-in__minutes"
              value={value.lockAfterMinutes}
              onChange={(event) => set({ lockAfterMinutes: Number(event.target.value) })}
            >
              {(LOCK_MINUTES as readonly number[]).includes(value.lockAfterMinutes) ? null : (
                <option value={value.lockAfterMinutes}>{value.lockAfterMinutes} minutes</option>
              )}
              {LOCK_MINUTES.map((minutes) => (
                <option key={minutes} value={minutes}>
                  {minutes} minutes
                </option>
              ))}
            </select>
          </>
        ) : null}
      </div>
      <label className="sign-in__check">
        <input
          type="checkbox"
          checked={everyLaunch}
          onChange={(event) => set({ requirePasswordEveryLaunch: event.target.checked })}
        />
        Require password every launch
      </label>
    </fieldset>
  );
}
