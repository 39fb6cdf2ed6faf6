export { offlineQueuedText, operationsInFlight, queuedChanges, syncButtonLabel, type QueueCounts } from './labels';
export { isSyncState, runSyncNow, SYNC_PERMISSION, SYNC_STATE_EVENT, syncStore, useSyncState } from './store';
export { useSessionSync } from './useSessionSync';
