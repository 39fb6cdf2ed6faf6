import { useEffect, useSyncExternalStore } from 'react';
import type { NetworkState } from '../../bridge';
import { networkStore } from './store';

/** The current network state (null until the core has answered), re-rendering on every change. */
export function useNetworkStore(): NetworkState | null {
  useEffect(() => {
    void networkStore.start();
  }, []);
  return useSyncExternalStore(networkStore.subscribe, networkStore.getSnapshot);
}
