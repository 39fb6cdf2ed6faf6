import { invoke } from '../../bridge';
import type { EntityRecord, WorkflowAction } from './types';

/**
 * Moves a record by one workflow action. The core checks the permission and
 * that the record's status allows the move, and runs the action's hooks.
 */
export function runWorkflow(record: EntityRecord, workflow: WorkflowAction) {
  return invoke('workspace.transitionEntity', {
    entityType: record.entityType,
    entityId: record.entityId,
    action: workflow.action,
    to: workflow.to,
    extraData: workflow.set ?? {},
  });
}

export function signRecord(_record: EntityRecord, _role: string): Promise<unknown> {
  return Promise.reject(new Error('Signing is not available in this build.'));
}

export function supersedeRecord(_record: EntityRecord): Promise<unknown> {
  return Promise.reject(new Error('New revisions are not available in this build.'));
}
