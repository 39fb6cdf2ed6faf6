import { useEffect } from 'react';
import type { NetworkState } from '../../bridge';
import { keepStarting, useMirror } from '../mirror';
import { logNetworkReadFailure, networkStore } from './store';

/** The current network state (null until the core has answered), re-rendering on every change. */
export function useNetworkStore(): NetworkState | null {
  useEffect(() => keepStarting(networkStore, logNetworkReadFailure), []);
  return useMirror(networkStore);
}
