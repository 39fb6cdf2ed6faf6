import { RefreshCw } from 'lucide-react';
import { useState } from 'react';
import type { SyncState } from '../../bridge';
import { runSyncNow, syncButtonLabel } from '../../shared/sync';
import { Badge } from '../../ui';

/**
 * Runs one sync cycle, failed operations included, and says what is queued
 * meanwhile. A failed start is said beside the button until the next try.
 */
export function SyncButton({ state }: { state: SyncState }) {
  const [starting, setStarting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const running = state.running || starting;

  const sync = async () => {
    setStarting(true);
    setFailure(null);
    try {
      await runSyncNow();
    } catch (error) {
      setFailure(error instanceof Error ? error.message : String(error));
    } finally {
      setStarting(false);
    }
  };

  return (
    <>
      <button
        type="button"
        className="button sync-button"
        title="Sync now"
        data-testid="sync-button"
        aria-busy={running}
        disabled={running}
        onClick={() => void sync()}
      >
        <RefreshCw className={running ? 'sync-button__icon sync-button__icon--running' : 'sync-button__icon'} size={14} aria-hidden="true" />
        {syncButtonLabel(running, state.counts)}
      </button>
      {failure ? (
        <Badge tone="danger" title={failure} testId="sync-failure">
          Sync failed: {failure}
        </Badge>
      ) : null}
    </>
  );
}
