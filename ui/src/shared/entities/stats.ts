import type { EntityRecord, ScreenUser } from './types';

/** One statistic card above a list. */
export interface StatCard {
  label: string;
  value: number;
  hint?: string;
}

/** Today's UTC date as YYYY-MM-DD; dates of records compare as text against it. */
export function utcToday(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

function addDays(day: string, days: number): string {
  const time = new Date(`${day}T00:00:00Z`);
  time.setUTCDate(time.getUTCDate() + days);
  return time.toISOString().slice(0, 10);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

const OPEN_TASK = new Set(['open', 'assigned', 'in_progress', 'blocked']);

/** The Tasks screen's cards over its live (not archived) records. */
export function taskStats(records: readonly EntityRecord[], user: ScreenUser | null, today: string): StatCard[] {
  const live = records.filter((record) => !record.archived && !record.deleted);
  const isOpen = (record: EntityRecord) => OPEN_TASK.has(text(record.data?.status));
  const open = live.filter(isOpen);
  const overdue = live.filter((record) => {
    const due = text(record.data?.dueDate);
    const status = text(record.data?.status);
    return due !== '' && due < today && status !== 'completed' && status !== 'archived';
  });
  const mine = open.filter((record) => {
    const assignee = text(record.data?.assignedTo);
    return user !== null && assignee !== '' && (assignee === user.name || assignee === user.id);
  });
  return [
    { label: 'Open tasks', value: open.length },
    { label: 'Overdue', value: overdue.length },
    { label: 'Critical', value: open.filter((record) => record.data?.priority === 'critical').length },
    { label: 'Assigned to me', value: mine.length },
  ];
}

/** The Plant screen's cards over its live records; a missing date is never due. */
export function plantStats(records: readonly EntityRecord[], today: string): StatCard[] {
  const live = records.filter((record) => !record.archived && !record.deleted);
  const status = (record: EntityRecord) => text(record.data?.status);
  const horizon = addDays(today, 30);
  return [
    { label: 'Active assets', value: live.filter((record) => status(record) === 'available' || status(record) === 'in_use').length },
    {
      label: 'Maintenance due',
      hint: 'within 30 days',
      value: live.filter((record) => {
        const next = text(record.data?.nextServiceDate);
        return status(record) === 'under_maintenance' || (next !== '' && next <= horizon);
      }).length,
    },
    {
      label: 'Inspections due',
      value: live.filter((record) => {
        const inspection = text(record.data?.inspectionDate);
        return inspection !== '' && inspection <= today;
      }).length,
    },
    { label: 'Out of service', value: live.filter((record) => status(record) === 'out_of_service').length },
  ];
}
