import { Button } from './Button';
import { Dialog } from './Dialog';

/**
 * Asks before a delete. With blockers nothing can be deleted: it lists them
 * and offers only "Close". Warnings list what goes with the item.
 */
export function ConfirmDeleteDialog({
  title,
  itemName,
  blockers = [],
  warnings = [],
  confirmLabel = 'Delete',
  busy = false,
  onConfirm,
  onCancel,
}: {
  title: string;
  itemName: string;
  blockers?: readonly string[];
  warnings?: readonly string[];
  confirmLabel?: string;
  busy?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const blocked = blockers.length > 0;
  return (
    <Dialog
      title={title}
      onClose={onCancel}
      testId="confirm-delete"
      footer={
        blocked ? (
          <Button onClick={onCancel} autoFocus>
            Close
          </Button>
        ) : (
          <>
            <Button onClick={onCancel} autoFocus>
              Cancel
            </Button>
            <Button variant="danger" onClick={onConfirm} disabled={busy}>
              {confirmLabel}
            </Button>
          </>
        )
      }
    >
      <p className="confirm-delete__item">{itemName}</p>
      {blocked ? (
        <div className="confirm-delete__blockers">
          <p>Cannot delete — remove or void these records first:</p>
          <ul>
            {blockers.map((blocker) => (
              <li key={blocker}>{blocker}</li>
            ))}
          </ul>
        </div>
      ) : warnings.length > 0 ? (
        <div className="confirm-delete__warnings">
          <p>This job still contains:</p>
          <ul>
            {warnings.map((warning) => (
              <li key={warning}>{warning}</li>
            ))}
          </ul>
          <p>These records will also be deleted.</p>
        </div>
      ) : null}
    </Dialog>
  );
}
