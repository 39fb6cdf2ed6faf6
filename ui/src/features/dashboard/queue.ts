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

/** The route an item opens, as a hash link; a link the core gives without its leading "/" still works. */
export function itemHref(link: string): string {
  return `#${link.startsWith('/') ? link : `/${link}`}`;
}

/** The greeting's name: the first word of the user's name, or "there". */
export function firstName(name: string | undefined): string {
  return name?.trim().split(/\s+/)[0] || 'there';
}
