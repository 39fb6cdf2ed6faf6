import { useEffect, useState } from 'react';
import type { AppPaths } from '../bridge';
import { BootErrorScreen, SplashScreen } from './BootScreens';
import { BootFailure, errorMessage, type BootInfo } from './bootstrap';
import { Shell } from './Shell';
import { PinGate } from '../features/auth/PinGate';
import { FirstRunGate } from '../features/onboarding/FirstRunGate';
import { BootInfoContext } from '../shared/boot';
import { WelcomeGate } from './WelcomeGate';

type BootState =
  | { phase: 'starting' }
  | { phase: 'failed'; message: string; paths: AppPaths | null }
  | { phase: 'ready'; info: BootInfo };

/**
 * Shows the splash until start-up settles, then either the shell or the boot
 * error. The first start-up is passed in already running so that it begins
 * before the first render and runs exactly once, whatever React does with
 * effects; `restart` runs it again when the person asks for a retry.
 */
export function App({ boot, restart }: { boot: Promise<BootInfo>; restart: () => Promise<BootInfo> }) {
  const [attempt, setAttempt] = useState(boot);
  const [state, setState] = useState<BootState>({ phase: 'starting' });

  useEffect(() => {
    let current = true;
    attempt.then(
      (info) => current && setState({ phase: 'ready', info }),
      (error: unknown) =>
        current &&
        setState({
          phase: 'failed',
          message: errorMessage(error),
          paths: error instanceof BootFailure ? error.paths : null,
        }),
    );
    return () => {
      current = false;
    };
  }, [attempt]);

  const retry = () => {
    setState({ phase: 'starting' });
    setAttempt(restart());
  };

  switch (state.phase) {
    case 'starting':
      return <SplashScreen />;
    case 'failed':
      return <BootErrorScreen message={state.message} paths={state.paths} onRetry={retry} />;
    case 'ready':
      // The PIN covers the first-run screens too: a session restored behind
      // the lock must be unlocked before anything of it is shown or asked of
      // the core, which refuses every session command while it is locked.
      // Signed out, the welcome screen is the only door.
      return (
        <BootInfoContext.Provider value={state.info}>
          <PinGate>
            <WelcomeGate>
              <FirstRunGate>
                <Shell info={state.info} />
              </FirstRunGate>
            </WelcomeGate>
          </PinGate>
        </BootInfoContext.Provider>
      );
  }
}
