import type { NetworkState, SyncCounts } from '../../bridge';
import type { Tone } from '../../ui';

/** A panel's health mark. */
export type Health = 'ok' | 'warning' | 'bad' | 'unknown';

export const HEALTH_TONES: Record<Health, Tone> = { ok: 'ok', warning: 'warning', bad: 'danger', unknown: 'neutral' };
export const HEALTH_LABELS: Record<Health, string> = { ok: 'OK', warning: 'Warning', bad: 'Bad', unknown: 'Unknown' };

/** Bad offline, a warning when the platform does not answer, otherwise ok. */
export function connectivityHealth(network: NetworkState | null): Health {
  if (!network) return 'unknown';
  if (!network.isOnline) return 'bad';
  if (network.isPlatformReachable === false) return 'warning';
  return 'ok';
}

/** "Probing…" before the first probe, "Yes (23 ms)" or "Yes" when it answered, else "No". */
export function platformReachableText(network: NetworkState | null): string {
  if (!network || network.isPlatformReachable === null) return 'Probing…';
  if (!network.isPlatformReachable) return 'No';
  return network.latencyMs === null ? 'Yes' : `Yes (${Math.round(network.latencyMs)} ms)`;
}

/** "{n} pending · {n} failed · {n} conflict · {n} complete". */
export function queueText(counts: SyncCounts): string {
  return `${counts.PENDING} pending · ${counts.FAILED} failed · ${counts.CONFLICT} conflict · ${counts.COMPLETE} complete`;
}

/** A warning as soon as anything failed or is in conflict. */
export function syncHealth(counts: SyncCounts | null): Health {
  if (!counts) return 'unknown';
  return counts.FAILED > 0 || counts.CONFLICT > 0 ? 'warning' : 'ok';
}
