import { usePermissions } from '../auth';
import type { SyncState } from '../../bridge';
import { SYNC_PERMISSION, useSyncState } from './store';

/** The sync state when the signed-in session may see it, else null (signed out, or a role without sync). */
export function useSessionSync(): SyncState | null {
  return useSyncState(usePermissions().has(SYNC_PERMISSION));
}
