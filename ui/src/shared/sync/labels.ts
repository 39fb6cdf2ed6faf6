/** The queue counts the shell's sync texts are made of (a subset of the core's counts by status). */
export interface QueueCounts {
  PENDING: number;
  SYNCING: number;
  FAILED: number;
  CONFLICT: number;
}

/** Changes still waiting to reach the platform: new ones, failed ones and conflicts. */
export function queuedChanges(counts: QueueCounts): number {
  return counts.PENDING + counts.FAILED + counts.CONFLICT;
}

/** Operations on their way: queued or being sent right now. */
export function operationsInFlight(counts: QueueCounts): number {
  return counts.PENDING + counts.SYNCING;
}

/** The top bar's sync button: a running cycle first, then what is still queued. */
export function syncButtonLabel(running: boolean, counts: QueueCounts): string {
  if (running) return 'Syncing…';
  const queued = queuedChanges(counts);
  if (queued > 0) return `${queued} ${queued === 1 ? 'change' : 'changes'} queued`;
  return 'Up to date';
}

/** The offline banner's tail, " 2 operations queued.", or nothing when none is on its way. */
export function offlineQueuedText(counts: QueueCounts): string {
  const count = operationsInFlight(counts);
  if (count === 0) return '';
  return ` ${count} ${count === 1 ? 'operation' : 'operations'} queued.`;
}
