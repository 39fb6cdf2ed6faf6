import { describe, expect, test } from 'vitest';
import type { NetworkState } from '../../bridge';
import { connectivityHealth, platformReachableText, syncHealth } from './health';

const network = (change: Partial<NetworkState>): NetworkState => ({
  isOnline: true,
  isPlatformReachable: true,
  lastCheckedAt: null,
  latencyMs: 23,
  checking: false,
  ...change,
});

describe('diagnostics health marks', () => {
  test('connectivity: offline is bad, an unreachable platform a warning, a probe not yet run still counts as online', () => {
    const cases: Array<[Partial<NetworkState>, string, string]> = [
      [{ isOnline: false, isPlatformReachable: false }, 'bad', 'No'],
      [{ isPlatformReachable: false }, 'warning', 'No'],
      [{ isPlatformReachable: null, latencyMs: null }, 'ok', 'Probing…'],
      [{}, 'ok', 'Yes (23 ms)'],
      [{ latencyMs: null }, 'ok', 'Yes'],
    ];
    for (const [change, health, reachable] of cases) {
      expect(connectivityHealth(network(change))).toBe(health);
      expect(platformReachableText(network(change))).toBe(reachable);
    }
  });

  test('sync warns on a failed or conflicting item only', () => {
    const counts = { PENDING: 4, SYNCING: 1, COMPLETE: 9, FAILED: 0, CONFLICT: 0 };
    expect(syncHealth(counts)).toBe('ok');
    expect(syncHealth({ ...counts, FAILED: 1 })).toBe('warning');
    expect(syncHealth({ ...counts, CONFLICT: 2 })).toBe('warning');
    expect(syncHealth(null)).toBe('unknown');
  });
});
