// A small catalogue for the unit tests: a task with a workflow, a signed
// document type that freezes once approved, and a type named by its fields.
import type { EntityConfig, EntityRecord } from './types';

export const TASK: EntityConfig = {
  type: 'TASK',
  title: 'Tasks',
  addLabel: 'New Task',
  fields: [
    { key: 'name', label: 'Title', type: 'text', required: true },
    { key: 'description', label: 'Description', type: 'textarea' },
    { key: 'assignedTo', label: 'Assigned To', type: 'text' },
    { key: 'priority', label: 'Priority', type: 'select', options: ['low', 'medium', 'high', 'critical'] },
    { key: 'dueDate', label: 'Due Date', type: 'date' },
    { key: 'status', label: 'Status', type: 'select', options: ['open', 'assigned', 'in_progress', 'blocked', 'completed'] },
    { key: 'tags', label: 'Tags', type: 'tags' },
    { key: 'urgent', label: 'Urgent', type: 'checkbox' },
    { key: 'project', label: 'Project', type: 'project' },
  ],
  columns: [
    { key: 'name', label: 'Task' },
    { key: 'assignedTo', label: 'Assigned' },
    { key: 'dueDate', label: 'Due' },
    { key: 'status', label: 'Status' },
  ],
  workflow: [
    { action: 'assigned', label: 'Assign', from: ['open'], to: 'assigned', perm: 'CAN_MANAGE_TASKS' },
    { action: 'started', label: 'Start', from: ['open', 'assigned', 'blocked'], to: 'in_progress', perm: 'CAN_MANAGE_TASKS' },
    { action: 'blocked', label: 'Block', from: ['in_progress'], to: 'blocked', perm: 'CAN_MANAGE_TASKS' },
    { action: 'completed', label: 'Complete', from: ['open', 'assigned', 'in_progress', 'blocked'], to: 'completed', perm: 'CAN_MANAGE_TASKS' },
    { action: 'reopened', label: 'Reopen', from: ['completed', 'archived'], to: 'open', perm: 'CAN_MANAGE_TASKS' },
  ],
  defaults: { status: 'open' },
};

export const SWMS: EntityConfig = {
  type: 'SWMS',
  title: 'SWMS',
  addLabel: 'New SWMS',
  hasFile: true,
  immutableWhenSigned: true,
  fields: [
    { key: 'name', label: 'SWMS Number', type: 'text', required: true },
    { key: 'title', label: 'Title', type: 'text', required: true },
    { key: 'status', label: 'Status', type: 'select', options: ['draft', 'review', 'approved', 'active', 'archived'] },
  ],
  columns: [
    { key: 'name', label: 'SWMS #' },
    { key: 'version', label: 'Ver' },
    { key: 'status', label: 'Status' },
  ],
  signable: [
    { role: 'worker', label: 'Acknowledge', perm: 'CAN_MANAGE_SWMS' },
    { role: 'supervisor', label: 'Supervisor sign', perm: 'CAN_APPROVE_SWMS' },
  ],
  workflow: [{ action: 'approved', label: 'Approve', from: ['review'], to: 'approved', perm: 'CAN_APPROVE_SWMS' }],
  defaults: { status: 'draft', version: 1 },
};

export const TIMESHEET: EntityConfig = {
  type: 'TIMESHEET',
  title: 'Timesheets',
  addLabel: 'Manual Entry',
  deriveName: 'timesheet',
  fields: [
    { key: 'date', label: 'Date', type: 'date', required: true },
    { key: 'employee', label: 'Employee', type: 'text', required: true },
    { key: 'totalHours', label: 'Total Hours', type: 'number' },
  ],
  columns: [{ key: 'name', label: 'Timesheet' }],
  defaults: { status: 'draft' },
};

/** A stored record of `type` with the given data; everything else plain. */
export function record(type: EntityConfig['type'], name: string, data: Record<string, unknown>, extra: Partial<EntityRecord> = {}): EntityRecord {
  return {
    id: `row-${name}`,
    entityType: type,
    entityId: `id-${name}`,
    organizationId: 'org-1',
    projectId: null,
    parentId: null,
    name,
    classification: 'STANDARD',
    syncVersion: 1,
    data,
    createdAt: '2026-03-01T00:00:00Z',
    updatedAt: '2026-03-02T00:00:00Z',
    createdBy: null,
    updatedBy: null,
    archived: false,
    deleted: false,
    ...extra,
  };
}
