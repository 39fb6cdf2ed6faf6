import { useEffect } from 'react';
import { invoke, type SyncCycleStats, type SyncState } from '../../bridge';
import { createLogger } from '../../logging';
import { createMirror, keepStarting, useMirror } from '../mirror';

/** The event the core sends with the whole sync state whenever the queue or its history changes. */
export const SYNC_STATE_EVENT = 'sync://state';

/** The permission that opens the sync state and the sync commands. */
export const SYNC_PERMISSION = 'CAN_SYNC_OFFLINE';

const log = createLogger('sync');

export function isSyncState(value: unknown): value is SyncState {
  if (typeof value !== 'object' || value === null) return false;
  const state = value as Record<string, unknown>;
  const counts = state.counts as Record<string, unknown> | null | undefined;
  return (
    typeof state.running === 'boolean' &&
    Array.isArray(state.items) &&
    Array.isArray(state.events) &&
    typeof counts === 'object' &&
    counts !== null &&
    ['PENDING', 'SYNCING', 'COMPLETE', 'FAILED', 'CONFLICT'].every((status) => typeof counts[status] === 'number')
  );
}

/** The page's copy of the core's sync state (null until the core has answered). */
export const syncStore = createMirror({
  event: SYNC_STATE_EVENT,
  read: () => invoke('sync.state'),
  readName: 'sync.state',
  isState: isSyncState,
  stateName: 'a sync state',
  initial: null as SyncState | null,
  derive: (state): SyncState | null => state,
});

function logReadFailure(error: unknown, attempt: number): void {
  if (attempt === 0) log.warn('Could not read the sync state', { error: String(error) });
}

/**
 * The sync state for a session that may see it (`allowed`: the session
 * holds the sync permission), re-rendering on every change; null otherwise
 * and until the core has answered.
 */
export function useSyncState(allowed: boolean): SyncState | null {
  useEffect(() => (allowed ? keepStarting(syncStore, logReadFailure) : undefined), [allowed]);
  const state = useMirror(syncStore);
  return allowed ? state : null;
}

/** Runs one sync cycle now, failed operations included; null when none could run. */
export function runSyncNow(): Promise<SyncCycleStats | null> {
  return invoke('sync.runNow');
}
