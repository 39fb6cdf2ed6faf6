import { describe, expect, test } from 'vitest';
import { plantStats, taskStats } from './stats';
import { record } from './testFixture';

const values = (cards: Array<{ label: string; value: number }>) => Object.fromEntries(cards.map((card) => [card.label, card.value]));

describe('statistic cards', () => {
  test('tasks count open, overdue, critical and mine over live records only', () => {
    const tasks = [
      record('TASK', 'a', { status: 'open', priority: 'critical', assignedTo: 'Dana', dueDate: '2026-03-01' }),
      record('TASK', 'b', { status: 'blocked', assignedTo: 'u-dana' }),
      record('TASK', 'c', { status: 'completed', dueDate: '2026-01-01', priority: 'critical' }),
      record('TASK', 'd', { status: 'in_progress', dueDate: '2026-03-10' }),
      record('TASK', 'e', { status: 'open', priority: 'critical', dueDate: '2026-01-01' }, { archived: true }),
      record('TASK', 'f', { status: 'draft', dueDate: '' }),
    ];
    expect(values(taskStats(tasks, { id: 'u-dana', name: 'Dana' }, '2026-03-10'))).toEqual({
      'Open tasks': 3,
      Overdue: 1,
      Critical: 1,
      'Assigned to me': 2,
    });
  });

  test('plant counts active, maintenance due within 30 days, inspections due and out of service', () => {
    const plant = [
      record('PLANT_ASSET', 'a', { status: 'available', nextServiceDate: '2026-04-09', inspectionDate: '2026-03-10' }),
      record('PLANT_ASSET', 'b', { status: 'in_use', nextServiceDate: '2026-04-10', inspectionDate: '2026-03-11' }),
      record('PLANT_ASSET', 'c', { status: 'under_maintenance' }),
      record('PLANT_ASSET', 'd', { status: 'out_of_service', nextServiceDate: '' }),
      record('PLANT_ASSET', 'e', { status: 'available', inspectionDate: '2020-01-01' }, { archived: true }),
    ];
    expect(values(plantStats(plant, '2026-03-10'))).toEqual({
      'Active assets': 2,
      'Maintenance due': 2,
      'Inspections due': 1,
      'Out of service': 1,
    });
  });
});
