import type { NetworkState } from '../../bridge';
import type { Tone } from '../../ui';

export interface NetworkStatus {
  label: string;
  tone: Tone;
  /** The longer explanation shown on hover. */
  title: string;
  /** The platform answered its last probe; the wifi icon is crossed out otherwise. */
  platformUp: boolean;
}

/**
 * What the top bar's network badge says: no network first; a demo session
 * works locally whatever the platform does; then the platform's last probe.
 * Before the first probe nobody knows whether the platform is up, so the
 * badge says online without claiming a latency, rather than "unreachable".
 * Null before the core has answered, when there is nothing to say yet.
 */
export function networkStatus(state: NetworkState | null, isDemo: boolean): NetworkStatus | null {
  if (!state) return null;
  const checking = state.checking ? ' · checking now' : '';
  const platformUp = state.isOnline && state.isPlatformReachable === true;
  if (!state.isOnline) {
    return { label: 'Offline', tone: 'danger', title: `No network connection${checking}`, platformUp };
  }
  if (isDemo) {
    return { label: 'Local mode', tone: 'warning', title: 'Demo session: everything stays on this device', platformUp };
  }
  if (state.isPlatformReachable === true) {
    const latency = state.latencyMs;
    return latency === null
      ? { label: 'Online', tone: 'ok', title: `The platform answered its health check${checking}`, platformUp }
      : { label: `Online · ${latency}ms`, tone: 'ok', title: `Platform latency ${latency} ms${checking}`, platformUp };
  }
  if (state.isPlatformReachable === null) {
    return { label: 'Online', tone: 'neutral', title: `Platform not checked yet${checking}`, platformUp };
  }
  return {
    label: 'Platform unreachable',
    tone: 'warning',
    title: `The platform did not answer its health check${checking}`,
    platformUp,
  };
}
