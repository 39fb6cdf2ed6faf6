import { useEffect, useState } from 'react';
import { BootErrorScreen, SplashScreen } from './BootScreens';
import { errorMessage, type BootInfo } from './bootstrap';
import { Shell } from './Shell';

type BootState =
  | { phase: 'starting' }
  | { phase: 'failed'; message: string }
  | { phase: 'ready'; info: BootInfo };

/**
 * Shows the splash until start-up settles, then either the shell or the boot
 * error. Start-up is passed in already running so that it begins before the
 * first render and runs exactly once, whatever React does with effects.
 */
export function App({ boot }: { boot: Promise<BootInfo> }) {
  const [state, setState] = useState<BootState>({ phase: 'starting' });

  useEffect(() => {
    let current = true;
    boot.then(
      (info) => current && setState({ phase: 'ready', info }),
      (error: unknown) => current && setState({ phase: 'failed', message: errorMessage(error) }),
    );
    return () => {
      current = false;
    };
  }, [boot]);

  switch (state.phase) {
    case 'starting':
      return <SplashScreen />;
    case 'failed':
      return <BootErrorScreen message={state.message} />;
    case 'ready':
      return <Shell info={state.info} />;
  }
}
