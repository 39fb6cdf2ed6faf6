import './onboarding.css';
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { invoke, type FirstRunProbe } from '../../bridge';
import { useAuth } from '../../shared/auth';
import { Button, Spinner } from '../../ui';
import { DemoOrientation } from './DemoOrientation';
import { OnboardingWizard } from './OnboardingWizard';
import { WorkspacePicker } from './WorkspacePicker';
import { failureText } from './wizardModel';

type GateView =
  | { view: 'pass' }
  | { view: 'checking' }
  | { view: 'failed'; message: string }
  | { view: 'demo'; seeded: boolean }
  | { view: 'picker'; probe: FirstRunProbe }
  | { view: 'wizard' };

function viewOf(probe: FirstRunProbe): GateView {
  switch (probe.outcome) {
    case 'complete':
    case 'joined':
      return { view: 'pass' };
    case 'demo':
      return { view: 'demo', seeded: probe.seeded };
    case 'picker':
      return { view: 'picker', probe };
    case 'wizard':
      return { view: 'wizard' };
  }
}

/**
 * Stands between sign-in and the shell until this device has finished its
 * first run: the demo orientation for a demo session; for a real one the
 * business check, then the workspace picker or the set-up wizard. Signed out
 * (or once the first run is done) it shows the application as it is.
 */
export function FirstRunGate({ children }: { children: ReactNode }) {
  const { status, session, locked } = useAuth();
  // One check per signed-in user; switching workspaces inside the picker
  // answers the next step itself. A locked session waits for its unlock: the
  // core answers nothing of it until then.
  const who = status === 'signed_in' && session && !locked ? `${session.provider}:${session.user.id}` : null;
  const [state, setState] = useState<{ who: string | null; gate: GateView }>({ who: null, gate: { view: 'pass' } });

  const check = useCallback(async (isCurrent: () => boolean) => {
    try {
      const { firstRunComplete } = await invoke('onboarding.status');
      if (firstRunComplete) {
        if (isCurrent()) setState((s) => ({ ...s, gate: { view: 'pass' } }));
        return;
      }
      if (isCurrent()) setState((s) => ({ ...s, gate: { view: 'checking' } }));
      const probe = await invoke('onboarding.probe');
      if (isCurrent()) setState((s) => ({ ...s, gate: viewOf(probe) }));
    } catch (error) {
      if (isCurrent()) setState((s) => ({ ...s, gate: { view: 'failed', message: failureText(error) } }));
    }
  }, []);

  useEffect(() => {
    if (!who) return;
    let current = true;
    setState({ who, gate: { view: 'checking' } });
    void check(() => current);
    return () => {
      current = false;
    };
  }, [who, check]);

  const finish = (path = '/') => {
    window.location.hash = `#${path}`;
    setState((s) => ({ ...s, gate: { view: 'pass' } }));
  };

  // Until the effect has run for this user, hold the shell back rather than flash it.
  const gate = who && state.who !== who ? { view: 'checking' as const } : state.gate;
  if (!who || gate.view === 'pass') return <>{children}</>;

  switch (gate.view) {
    case 'checking':
      return (
        <FirstRunFrame>
          <h1 tabIndex={-1}>Checking your business</h1>
          <p className="first-run__lead">Looking for a workspace your Velmora account already belongs to…</p>
          <Spinner label="Checking" size={22} />
        </FirstRunFrame>
      );
    case 'failed':
      return (
        <FirstRunFrame>
          <h1 tabIndex={-1}>Checking your business</h1>
          <p className="first-run__error" role="alert">
            {gate.message}
          </p>
          <Button variant="primary" onClick={() => void check(() => true)}>
            Try again
          </Button>
        </FirstRunFrame>
      );
    case 'demo':
      return (
        <FirstRunFrame>
          <DemoOrientation seeded={gate.seeded} onDone={() => finish('/')} />
        </FirstRunFrame>
      );
    case 'picker':
      return (
        <FirstRunFrame>
          <WorkspacePicker tenants={gate.probe.tenants} onProbe={(probe) => setState((s) => ({ ...s, gate: viewOf(probe) }))} />
        </FirstRunFrame>
      );
    case 'wizard':
      return (
        <FirstRunFrame wide>
          <OnboardingWizard onDone={finish} />
        </FirstRunFrame>
      );
  }
}

/** The page around a first-run screen: the product mark and one centred column. */
function FirstRunFrame({ children, wide = false }: { children: ReactNode; wide?: boolean }) {
  return (
    <main className="first-run" id="main" tabIndex={-1}>
      <div className={`first-run__column${wide ? ' first-run__column--wide' : ''}`}>
        <p className="first-run__brand">Halvern</p>
        {children}
      </div>
    </main>
  );
}
