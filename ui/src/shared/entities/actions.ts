import { hasSigned, isSignedAndFinal } from './signatures';
import type { EntityConfig, EntityRecord, ScreenUser, SignatureAction, WorkflowAction } from './types';

/**
 * One button of a row. The page only chooses which buttons to show; the core
 * checks every permission and state again when the button is used.
 */
export type RowAction =
  | { kind: 'downloadInline'; label: string }
  | { kind: 'checkOut'; label: string }
  | { kind: 'checkIn'; label: string }
  | { kind: 'workflow'; label: string; workflow: WorkflowAction }
  | { kind: 'extra'; label: string; index: number }
  | { kind: 'sign'; label: string; signature: SignatureAction; title: string }
  | { kind: 'newRevision'; label: string }
  | { kind: 'edit'; label: string }
  | { kind: 'archive'; label: string }
  | { kind: 'restore'; label: string }
  | { kind: 'delete'; label: string };

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/**
 * The buttons of one row, in the order they are shown. `extraLabels` are the
 * labels of the wrapping screen's own actions, which come after the
 * workflow buttons.
 */
export function rowActions(
  config: EntityConfig,
  record: EntityRecord,
  held: ReadonlySet<string>,
  user: ScreenUser | null,
  extraLabels: readonly string[] = [],
): RowAction[] {
  const actions: RowAction[] = [];
  const data = record.data ?? {};
  const canEdit = held.has('CAN_EDIT');
  // Files kept in the asset platform download through it; that path arrives
  // with the asset platform, so only a file carried inline is offered here.
  if (!text(data.assetId) && text(data.dataUrl) && held.has('CAN_EXPORT')) actions.push({ kind: 'downloadInline', label: 'Download' });
  if (config.hasVersions && canEdit) {
    actions.push(text(data.checkedOutBy) ? { kind: 'checkIn', label: 'Check in (+version)' } : { kind: 'checkOut', label: 'Check out' });
  }
  const status = text(data.status);
  for (const workflow of config.workflow ?? []) {
    if (workflow.from.includes(status) && (!workflow.perm || held.has(workflow.perm))) {
      actions.push({ kind: 'workflow', label: workflow.label, workflow });
    }
  }
  extraLabels.forEach((label, index) => actions.push({ kind: 'extra', label, index }));
  for (const signature of config.signable ?? []) {
    if (user && hasSigned(record, signature.role, user.id)) continue;
    if (signature.perm && !held.has(signature.perm)) continue;
    actions.push({ kind: 'sign', label: signature.label, signature, title: `Sign as ${signature.role}` });
  }
  const frozen = Boolean(config.immutableWhenSigned) && isSignedAndFinal(record);
  if (frozen && canEdit) actions.push({ kind: 'newRevision', label: 'New revision' });
  if (canEdit && !frozen) actions.push({ kind: 'edit', label: 'Edit' });
  if (canEdit) actions.push(record.archived ? { kind: 'restore', label: 'Restore' } : { kind: 'archive', label: 'Archive' });
  if (held.has('CAN_DELETE')) actions.push({ kind: 'delete', label: 'Delete' });
  return actions;
}

/** "Delete task?" for the entry "Tasks": the title in lower case without one trailing s. */
export function deleteTitle(config: EntityConfig): string {
  return `Delete ${config.title.toLowerCase().replace(/s$/, '')}?`;
}
