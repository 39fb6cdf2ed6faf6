import type { SyncCounts, SyncQueueItem, SyncStatus } from '../../bridge';
import type { Tone } from '../../ui';

/** The sync centre's tabs, in order. */
export type QueueTab = 'all' | 'queued' | 'completed' | 'failed' | 'conflicts';

export const QUEUE_TABS: ReadonlyArray<{ id: QueueTab; label: string }> = [
  { id: 'all', label: 'All' },
  { id: 'queued', label: 'Queued' },
  { id: 'completed', label: 'Completed' },
  { id: 'failed', label: 'Failed' },
  { id: 'conflicts', label: 'Conflicts' },
];

/** The statuses a tab shows; none listed means every status. */
export function tabStatuses(tab: QueueTab): SyncStatus[] {
  switch (tab) {
    case 'all':
      return [];
    case 'queued':
      return ['PENDING', 'SYNCING'];
    case 'completed':
      return ['COMPLETE'];
    case 'failed':
      return ['FAILED'];
    case 'conflicts':
      return ['CONFLICT'];
  }
}

/** How a status is shown in the table. */
export const STATUS_BADGES: Readonly<Record<SyncStatus, { label: string; tone: Tone; pulse?: boolean }>> = {
  PENDING: { label: 'Queued', tone: 'info' },
  SYNCING: { label: 'Syncing', tone: 'info', pulse: true },
  COMPLETE: { label: 'Synced', tone: 'ok' },
  FAILED: { label: 'Failed', tone: 'danger' },
  CONFLICT: { label: 'Conflict', tone: 'warning' },
};

/** The colour of an operation's word: creations green, updates blue, deletions red. */
export const OPERATION_TONES: Readonly<Record<SyncQueueItem['operation'], Tone>> = {
  CREATE: 'ok',
  UPDATE: 'info',
  DELETE: 'danger',
};

export type Transport = 'platform' | 'local-echo';

/** The five counters above the table. */
export function counters(counts: SyncCounts, transport: Transport): Array<{ id: string; label: string; value: string; tone: Tone }> {
  return [
    { id: 'queued', label: 'Queued', value: String(counts.PENDING + counts.SYNCING), tone: 'info' },
    { id: 'synced', label: 'Synced', value: String(counts.COMPLETE), tone: 'ok' },
    { id: 'failed', label: 'Failed', value: String(counts.FAILED), tone: 'danger' },
    { id: 'conflicts', label: 'Conflicts', value: String(counts.CONFLICT), tone: 'warning' },
    { id: 'transport', label: 'Transport', value: transport === 'local-echo' ? 'Echo' : 'Platform', tone: 'neutral' },
  ];
}

/** The subtitle's transport words. */
export function transportWords(transport: Transport): string {
  return transport === 'local-echo' ? 'local echo (demo)' : 'platform API';
}

/** The line under the version: "3 attempts", "1 attempt", nothing before the first push. */
export function attemptsText(attempts: number): string | null {
  if (attempts <= 0) return null;
  return `${attempts} attempt${attempts === 1 ? '' : 's'}`;
}

/** Pushes an item gets before cycles stop picking it; a manual retry starts a fresh set. */
export const MAX_ATTEMPTS = 5;

/** The Retry button of a failed item: one that used every attempt says that a retry starts a fresh set. */
export function retryAction(item: Pick<SyncQueueItem, 'attempts'>): { label: string; title: string } {
  if (item.attempts >= MAX_ATTEMPTS) {
    return {
      label: 'Retry with fresh attempts',
      title: `All ${MAX_ATTEMPTS} attempts are used; a retry gives it a fresh set of ${MAX_ATTEMPTS} attempts`,
    };
  }
  return { label: 'Retry', title: 'Queue it again and sync now' };
}

/** What "Sync now" shows: disabled while offline (network down or platform known unreachable) or while a cycle runs. */
export function syncNowButton(
  network: { isOnline: boolean; isPlatformReachable: boolean | null } | null,
  running: boolean,
): { disabled: boolean; label: string; title: string } {
  const offline = network !== null && (!network.isOnline || network.isPlatformReachable === false);
  return {
    disabled: offline || running,
    label: running ? 'Syncing…' : 'Sync now',
    title: offline ? 'Offline — queue is held' : 'Drain the queue now',
  };
}

/** The dot before a history line. */
export function eventTone(status: string): Tone | null {
  switch (status) {
    case 'COMPLETE':
      return 'ok';
    case 'FAILED':
      return 'danger';
    case 'CONFLICT':
      return 'warning';
    case 'RESOLVED':
      return 'info';
    default:
      return null;
  }
}

/** The payload on one line, or null when there is none. */
export function oneLine(text: string | null): string | null {
  if (!text) return null;
  return text.replace(/\s+/g, ' ').trim() || null;
}

function plural(count: number, unit: string): string {
  return `${count} ${unit}${count === 1 ? '' : 's'}`;
}

/** "5 minutes ago", "about 2 hours ago", "in 3 days": how far `iso` lies from `now`, in words with a suffix; "Never" without a time. */
export function relativeWords(iso: string | null | undefined, now: number): string {
  if (!iso) return 'Never';
  const then = Date.parse(iso);
  if (Number.isNaN(then)) return 'Never';
  const seconds = Math.round((now - then) / 1000);
  const future = seconds < 0;
  const span = Math.abs(seconds);
  const minutes = Math.round(span / 60);
  const hours = Math.round(span / 3600);
  const days = Math.round(span / 86_400);
  const months = Math.round(span / (86_400 * 30));
  // Clocks a few seconds apart must not put a change made just now in the future.
  if (span < 45) return 'less than a minute ago';
  let words: string;
  if (minutes < 45) words = plural(Math.max(1, minutes), 'minute');
  else if (hours < 24) words = `about ${plural(Math.max(1, hours), 'hour')}`;
  else if (days < 30) words = plural(Math.max(1, days), 'day');
  else if (months < 12) words = plural(Math.max(1, months), 'month');
  else words = `about ${plural(Math.max(1, Math.round(span / (86_400 * 365))), 'year')}`;
  return future ? `in ${words}` : `${words} ago`;
}

/** The empty table's hint. */
export function emptyHint(tab: QueueTab): string {
  return tab === 'conflicts'
    ? 'No version conflicts. When a remote record beats a local edit it lands here for a decision.'
    : 'Local changes made while offline appear here until they push.';
}
