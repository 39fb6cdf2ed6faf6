import type { ActionKind } from '../../bridge';
import type { Tone } from '../../ui';

/** An item's age as its badge shows it: "today" or whole days, ageing from 2 days and overdue from 7. */
export function ageBadge(ageDays: number): { text: string; tone: Tone } {
  const days = Math.max(0, Math.floor(ageDays));
  if (days === 0) return { text: 'today', tone: 'neutral' };
  return { text: `${days}d`, tone: days >= 7 ? 'danger' : days >= 2 ? 'warning' : 'neutral' };
}

/** What the counts call each kind of item. */
export const KIND_LABELS: Readonly<Record<ActionKind, string>> = {
  claim: 'Progress claims',
  eot: 'EOTs',
  invoice_submission: 'Invoice submissions',
  variation: 'Variations',
  contract_signature: 'Contract signatures',
  purchase_order: 'Purchase orders',
  defect: 'Defects',
  timesheet: 'Timesheets',
};


/** The greeting's name: the first word of the user's name, or "there". */
export function firstName(name: string | undefined): string {
  return name?.trim().split(/\s+/)[0] || 'there';
}

/** "just now", "5 min ago", "3 h ago", "2 d ago": how long ago `iso` was, seen from `now`. */
export function relativeTime(iso: string, now: number): string {
  const seconds = Math.max(0, Math.floor((now - Date.parse(iso)) / 1000));
  if (Number.isNaN(seconds)) return 'unknown';
  if (seconds < 60) return 'just now';
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86_400) return `${Math.floor(seconds / 3600)} h ago`;
  return `${Math.floor(seconds / 86_400)} d ago`;
}

/** The time of the newest history line that moved data (sent, received or resolved), or null without one. */
export function lastSyncAt(events: ReadonlyArray<{ status: string; createdAt: string }>): string | null {
  let newest: string | null = null;
  for (const event of events) {
    if (!['COMPLETE', 'RECEIVED', 'RESOLVED'].includes(event.status)) continue;
    if (newest === null || Date.parse(event.createdAt) > Date.parse(newest)) newest = event.createdAt;
  }
  return newest;
}

/** The sync queue card's second line: failures and conflicts when there are any, then where the queue stands. */
export function syncQueueDetail(counts: { FAILED: number; CONFLICT: number }, online: boolean): string {
  const failed = counts.FAILED > 0 ? `${counts.FAILED} failed · ` : '';
  const conflicts = counts.CONFLICT > 0 ? `${counts.CONFLICT} conflict · ` : '';
  return `${failed}${conflicts}${online ? 'waiting to push' : 'held offline'}`;
}
