import { invoke } from '../../bridge';
import type { EntityRecord, WorkflowAction } from './types';

/**
 * Moves a record by one workflow action, by name: the core checks the
 * permission and that the record's status allows the move, and runs the
 * action's hooks around it.
 */
export function runWorkflow(record: EntityRecord, workflow: WorkflowAction) {
  return invoke('workspace.runWorkflowAction', { entityType: record.entityType, entityId: record.entityId, action: workflow.action });
}

/** Signs the record in one role as the signed-in user. */
export function signRecord(record: EntityRecord, role: string) {
  return invoke('workspace.signEntity', { entityType: record.entityType, entityId: record.entityId, role });
}

/** Supersedes a signed, final record: a new version back in draft, without signatures. */
export function supersedeRecord(record: EntityRecord) {
  return invoke('workspace.newRevision', { entityType: record.entityType, entityId: record.entityId });
}
