import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, type ReactNode } from 'react';
import { invoke } from '../../bridge';
import { useAuth } from '../../shared/auth';
import { PinScreen } from './PinScreen';

/** Activity is reported at most this often; the core's watch counts whole minutes. */
const ACTIVITY_REPORT_MS = 10_000;
const ACTIVITY_EVENTS = ['mousemove', 'mousedown', 'keydown', 'wheel', 'touchstart'] as const;

/**
 * Covers the application with the PIN screen while the session is locked
 * (unlock) or a PIN must still be set (setup), keeping what is underneath as
 * it was but out of reach. While signed in it tells the core about keyboard
 * and pointer activity, whose inactivity watch decides when to lock.
 */
export function PinGate({ children }: { children: ReactNode }) {
  const { status, session, locked, pinSetupRequired } = useAuth();
  const signedIn = status === 'signed_in' && session !== null;
  const mode = !signedIn ? null : locked ? 'unlock' : pinSetupRequired ? 'setup' : null;
  const queries = useQueryClient();
  const wasCovered = useRef(false);

  // Screens that read while the app was locked were refused by the core;
  // once it opens again they read afresh.
  useEffect(() => {
    if (wasCovered.current && mode === null) void queries.invalidateQueries();
    wasCovered.current = mode !== null;
  }, [mode, queries]);

  useEffect(() => {
    if (!signedIn) return;
    let last = 0;
    const report = () => {
      const now = Date.now();
      if (now - last < ACTIVITY_REPORT_MS) return;
      last = now;
      invoke('pin.activity').catch(() => undefined);
    };
    for (const name of ACTIVITY_EVENTS) window.addEventListener(name, report, { passive: true, capture: true });
    return () => {
      for (const name of ACTIVITY_EVENTS) window.removeEventListener(name, report, { capture: true });
    };
  }, [signedIn]);

  return (
    <>
      <div className="pin-gate__content" inert={mode !== null} aria-hidden={mode !== null ? true : undefined}>
        {children}
      </div>
      {mode ? <PinScreen key={mode} mode={mode} userName={session?.user.name || null} /> : null}
    </>
  );
}
