import type { NetworkState } from '../../bridge';

export type NetworkTone = 'online' | 'offline' | 'unreachable';

export interface NetworkStatus {
  label: 'Online' | 'Offline' | 'Platform unreachable';
  tone: NetworkTone;
  /** The longer explanation shown on hover, with the latency when there is one. */
  title: string;
}

/**
 * What the top bar's pill says for a network state: no network first, then
 * a platform that failed its last probe; anything else is online. Null
 * before the core has answered, when there is nothing to say yet.
 */
export function networkStatus(state: NetworkState | null): NetworkStatus | null {
  if (!state) return null;
  const checking = state.checking ? ' · checking now' : '';
  if (!state.isOnline) {
    return { label: 'Offline', tone: 'offline', title: `No network connection${checking}` };
  }
  if (state.isPlatformReachable === false) {
    return {
      label: 'Platform unreachable',
      tone: 'unreachable',
      title: `The platform did not answer its health check${checking}`,
    };
  }
  const detail =
    state.isPlatformReachable === true && state.latencyMs !== null
      ? `Platform latency ${state.latencyMs} ms`
      : 'Platform not checked yet';
  return { label: 'Online', tone: 'online', title: `${detail}${checking}` };
}
