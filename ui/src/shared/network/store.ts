import { invoke, listen, type EventHandler, type NetworkState } from '../../bridge';
import { createLogger } from '../../logging';
import { createMirror, type Mirror } from '../mirror';

/** The event the core sends with the whole network state whenever it changes. */
export const NETWORK_STATE_EVENT = 'network://state';

/** The core's network commands and event, as the store needs them. */
export interface NetworkBridge {
  get(): Promise<NetworkState>;
  probeNow(): Promise<NetworkState>;
  onState(handler: EventHandler): () => void;
}

const log = createLogger('network');

export function isNetworkState(value: unknown): value is NetworkState {
  if (typeof value !== 'object' || value === null) return false;
  const state = value as Record<string, unknown>;
  const optional = (field: unknown, type: 'boolean' | 'number' | 'string') => field === null || typeof field === type;
  return (
    typeof state.isOnline === 'boolean' &&
    optional(state.isPlatformReachable, 'boolean') &&
    optional(state.lastCheckedAt, 'string') &&
    optional(state.latencyMs, 'number') &&
    typeof state.checking === 'boolean'
  );
}

export interface NetworkStore extends Mirror<typeof NETWORK_STATE_EVENT, NetworkState | null> {
  /** Asks the core to probe the platform now; resolves with the state after the probe. */
  probeNow(): Promise<NetworkState | null>;
}

/**
 * The page's copy of the core's network state (null until the core has
 * answered). The core probes and decides; the page shows what it last said.
 */
export function createNetworkStore(bridge: NetworkBridge): NetworkStore {
  const mirror = createMirror({
    event: NETWORK_STATE_EVENT,
    read: () => bridge.get(),
    readName: 'network.state',
    isState: isNetworkState,
    stateName: 'a network state',
    initial: null as NetworkState | null,
    derive: (state): NetworkState | null => state,
    listen: (_event, handler) => bridge.onState(handler),
  });
  return {
    ...mirror,
    probeNow: async () => {
      mirror.accept(await bridge.probeNow(), 'network.probeNow');
      return mirror.getSnapshot();
    },
  };
}

/** Logs a failed first read of the network state; the pill stays hidden until a read or an event succeeds. */
export function logNetworkReadFailure(error: unknown, attempt: number): void {
  if (attempt === 0) log.warn('Could not read the network state', { error: String(error) });
}

/** The page's one network store, talking to the core through the bridge. */
export const networkStore = createNetworkStore({
  get: () => invoke('network.state'),
  probeNow: () => invoke('network.probeNow'),
  onState: (handler) => listen(NETWORK_STATE_EVENT, handler),
});
