import { describe, expect, test } from 'vitest';
import { deleteTitle, rowActions } from './actions';
import { record, SWMS, TASK, TIMESHEET } from './testFixture';
import type { EntityConfig } from './types';

const ALL = new Set(['CAN_EDIT', 'CAN_DELETE', 'CAN_EXPORT', 'CAN_MANAGE_TASKS', 'CAN_MANAGE_SWMS', 'CAN_APPROVE_SWMS']);
const dana = { id: 'u-dana', name: 'Dana' };
const labels = (config: EntityConfig, data: Record<string, unknown>, held: ReadonlySet<string> = ALL, archived = false, extras: string[] = []) =>
  rowActions(config, record(config.type, 'r', data, { archived }), held, dana, extras).map((action) => action.label);

describe('row actions', () => {
  test.each([
    ['open', ['Assign', 'Start', 'Complete', 'Edit', 'Archive', 'Delete']],
    ['blocked', ['Start', 'Complete', 'Edit', 'Archive', 'Delete']],
    ['completed', ['Reopen', 'Edit', 'Archive', 'Delete']],
    ['archived', ['Reopen', 'Edit', 'Archive', 'Delete']],
    ['', ['Edit', 'Archive', 'Delete']],
  ])('a task in status %j offers %j', (status, expected) => {
    expect(labels(TASK, { status })).toEqual(expected);
  });

  test('workflow buttons need their permission; edit, archive and delete need theirs', () => {
    expect(labels(TASK, { status: 'completed' }, new Set(['CAN_EDIT']))).toEqual(['Edit', 'Archive']);
    expect(labels(TASK, { status: 'completed' }, new Set(['CAN_DELETE']))).toEqual(['Delete']);
    expect(labels(TASK, { status: 'open' }, new Set())).toEqual([]);
  });

  test('an archived record offers Restore instead of Archive', () => {
    expect(labels(TIMESHEET, {}, ALL, true)).toEqual(['Edit', 'Restore', 'Delete']);
  });

  test("the wrapping screen's actions come after the workflow buttons and before the signatures", () => {
    expect(labels(SWMS, { status: 'review' }, ALL, false, ['Print'])).toEqual([
      'Approve',
      'Print',
      'Acknowledge',
      'Supervisor sign',
      'Edit',
      'Archive',
      'Delete',
    ]);
  });

  test('a role the user already signed as is no longer offered; another user still sees it', () => {
    const data = { status: 'review', signatures: [{ role: 'worker', userId: 'u-dana' }] };
    expect(labels(SWMS, data)).not.toContain('Acknowledge');
    const other = rowActions(SWMS, record('SWMS', 'r', data), ALL, { id: 'u-lee', name: 'Lee' }).map((action) => action.label);
    expect(other).toContain('Acknowledge');
  });

  test('a signed and approved record of a frozen type offers New revision instead of Edit', () => {
    const signed = { status: 'approved', signatures: [{ role: 'supervisor', userId: 'u-lee' }] };
    const shown = labels(SWMS, signed);
    expect(shown).toContain('New revision');
    expect(shown).not.toContain('Edit');
    // Unsigned, or signed but still in review, it is edited as usual.
    expect(labels(SWMS, { status: 'approved' })).toContain('Edit');
    expect(labels(SWMS, { status: 'review', signatures: signed.signatures })).toContain('Edit');
  });

  test('check-out and check-in follow the checked-out marker of a versioned entry', () => {
    const versioned: EntityConfig = { ...TIMESHEET, hasVersions: true };
    expect(labels(versioned, {})[0]).toBe('Check out');
    expect(labels(versioned, { checkedOutBy: 'u-lee' })[0]).toBe('Check in (+version)');
    expect(labels(versioned, {}, new Set(['CAN_DELETE']))).toEqual(['Delete']);
  });

  test('an inline file is offered for download only to holders of the export permission', () => {
    expect(labels(TIMESHEET, { dataUrl: 'data:text/plain;base64,aGk=' })[0]).toBe('Download');
    expect(labels(TIMESHEET, { dataUrl: 'data:text/plain;base64,aGk=' }, new Set(['CAN_EDIT']))).toEqual(['Edit', 'Archive']);
    expect(labels(TIMESHEET, { dataUrl: 'data:,x', assetId: 'a-1' })[0]).toBe('Edit');
  });

  test.each([
    [TASK, 'Delete task?'],
    [SWMS, 'Delete swm?'],
    [{ ...TASK, title: 'Plant & Equipment' }, 'Delete plant & equipment?'],
  ])('the delete confirmation of %j is titled %j', (config, title) => {
    expect(deleteTitle(config)).toBe(title);
  });
});
