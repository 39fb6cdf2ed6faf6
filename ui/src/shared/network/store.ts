import { invoke, listen, type NetworkState } from '../../bridge';
import { createLogger } from '../../logging';

/** The event the core sends with the whole network state whenever it changes. */
export const NETWORK_STATE_EVENT = 'network://state';

/** The core's network commands and event, as the store needs them. */
export interface NetworkBridge {
  get(): Promise<NetworkState>;
  probeNow(): Promise<NetworkState>;
  onState(handler: (payload: unknown) => void): () => void;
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

/**
 * The page's copy of the core's network state. The core probes and decides;
 * the store shows what the core last said, from an answer or from the state event.
 */
export class NetworkStore {
  private snapshot: NetworkState | null = null;
  private readonly listeners = new Set<() => void>();
  private started: Promise<NetworkState | null> | null = null;
  private stateEventSeen = false;

  constructor(private readonly bridge: NetworkBridge) {}

  /** Null until the core has answered for the first time. */
  readonly getSnapshot = (): NetworkState | null => this.snapshot;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /**
   * Starts following the core: listens for the state event, then asks for
   * the current state. Runs once; later calls return the same result. A
   * failed first read is logged and retried by the next call, since the
   * event keeps the store current meanwhile.
   */
  start(): Promise<NetworkState | null> {
    if (!this.started) {
      // Listening first means no change made while the first answer travels is missed.
      const stopListening = this.bridge.onState((payload) => this.takeStateEvent(payload));
      this.started = this.bridge.get().then(
        (state) => {
          // A state event that arrived meanwhile is at least as new as this answer.
          if (!this.stateEventSeen) this.take(state, 'network.state');
          return this.snapshot;
        },
        (error: unknown) => {
          stopListening();
          this.started = null;
          log.warn('Could not read the network state', { error: String(error) });
          return this.snapshot;
        },
      );
    }
    return this.started;
  }

  /** Asks the core to probe the platform now; resolves with the state after the probe. */
  readonly probeNow = async (): Promise<NetworkState | null> => {
    this.take(await this.bridge.probeNow(), 'network.probeNow');
    return this.snapshot;
  };

  private takeStateEvent(payload: unknown): void {
    if (this.take(payload, NETWORK_STATE_EVENT)) this.stateEventSeen = true;
  }

  private take(value: unknown, source: string): boolean {
    if (!isNetworkState(value)) {
      log.warn('Ignored a network state without the expected fields', { source });
      return false;
    }
    this.snapshot = value;
    for (const listener of [...this.listeners]) listener();
    return true;
  }
}

/** The page's one network store, talking to the core through the bridge. */
export const networkStore = new NetworkStore({
  get: () => invoke('network.state'),
  probeNow: () => invoke('network.probeNow'),
  onState: (handler) => listen(NETWORK_STATE_EVENT, handler),
});
