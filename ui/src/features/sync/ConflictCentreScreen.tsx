import { useQuery, useQueryClient } from '@tanstack/react-query';
import { ClipboardCheck, Download, GitMerge } from 'lucide-react';
import { useState } from 'react';
import { invoke, type SyncQueueItem } from '../../bridge';
import { usePermissions } from '../../shared/auth';
import { syncStore } from '../../shared/sync';
import { Badge, Banner, Button, EmptyState, Skeleton } from '../../ui';
import { fieldRows, LEVEL_TONES, mergeDraft, parseMerge, versionsLine, type ConflictView } from './conflictModel';
import { relativeWords } from './queueModel';
import { useNow } from './useNow';
import './sync.css';

const CONFLICTS_KEY = ['sync.conflicts'] as const;
const LOCAL_CONFLICTS_KEY = ['sync.queue', 'local-conflicts'] as const;

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Saves a text as a file through the browser's download. */
function download(fileName: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export default function ConflictCentreScreen() {
  const permissions = usePermissions();
  const mayResolve = permissions.has('CAN_RESOLVE_CONFLICTS');
  const maySync = permissions.has('CAN_SYNC_OFFLINE');
  const queryClient = useQueryClient();
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const now = useNow(30_000);

  // The platform's list is read once per showing: a failure leaves it empty without a message.
  const server = useQuery({
    queryKey: CONFLICTS_KEY,
    queryFn: async (): Promise<ConflictView[]> => (await invoke('sync.conflicts')).conflicts,
    retry: false,
  });
  const local = useQuery({
    queryKey: LOCAL_CONFLICTS_KEY,
    queryFn: async () => (await invoke('sync.queue', { statuses: ['CONFLICT'], limit: 1000 })).items,
    enabled: maySync,
  });

  /** Runs one action; afterwards both lists and the sync state are read again, and a failure shows above the list. */
  const act = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setBusy(false);
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: CONFLICTS_KEY }),
        queryClient.invalidateQueries({ queryKey: ['sync.queue'] }),
        maySync ? invoke('sync.state').then((state) => syncStore.accept(state, 'sync.state')) : Promise.resolve(),
      ]).catch(() => undefined);
    }
  };

  const conflicts = server.isError ? [] : (server.data ?? []);
  const pending = local.data ?? [];
  const loading = server.isPending || (maySync && local.isPending);

  return (
    <>
      <div className="page-head">
        <h1 tabIndex={-1}>Conflict Center</h1>
        <p className="page-head__lead">
          Version collisions between this device and the authoritative cloud record — nothing is overwritten silently
        </p>
      </div>
      {error ? (
        <Banner tone="danger" title="That did not work." onDismiss={() => setError(null)} testId="conflict-error">
          {error}
        </Banner>
      ) : null}
      {loading ? (
        <Skeleton lines={4} label="Reading the open conflicts…" />
      ) : conflicts.length === 0 && pending.length === 0 ? (
        <EmptyState icon={<GitMerge size={22} />} title="No open conflicts." />
      ) : (
        <>
          <div className="conflict-list" data-testid="server-conflicts">
            {conflicts.map((conflict) => (
              <ConflictCard
                key={conflict.conflict_id}
                conflict={conflict}
                now={now}
                mayResolve={mayResolve}
                busy={busy}
                act={act}
                onInvalid={setError}
              />
            ))}
          </div>
          {pending.length > 0 ? <PendingOnDevice items={pending} mayResolve={mayResolve} busy={busy} act={act} /> : null}
        </>
      )}
    </>
  );
}

function ConflictCard({
  conflict,
  now,
  mayResolve,
  busy,
  act,
  onInvalid,
}: {
  conflict: ConflictView;
  now: number;
  mayResolve: boolean;
  busy: boolean;
  act: (action: () => Promise<unknown>) => Promise<void>;
  onInvalid: (message: string) => void;
}) {
  const [draft, setDraft] = useState(() => mergeDraft(conflict));
  const rows = fieldRows(conflict);
  const check = parseMerge(draft);
  const id = conflict.conflict_id;
  const resolve = (resolution: 'LOCAL' | 'SERVER') => act(() => invoke('sync.resolveServerConflict', { conflictId: id, resolution }));
  const merge = () => {
    if (!check.ok) {
      onInvalid(check.error);
      return;
    }
    void act(() => invoke('sync.resolveServerConflict', { conflictId: id, resolution: 'MERGED', mergedPayload: check.value }));
  };

  return (
    <article className="panel conflict-card" data-testid="server-conflict" data-conflict-id={id} aria-label={`${conflict.entity_type} ${conflict.entity_id}`}>
      <header className="conflict-card__head">
        <div>
          <h2 className="conflict-card__title">
            {conflict.entity_type} <span className="conflict-card__id">{conflict.entity_id}</span>
          </h2>
          <p className="conflict-card__line">{versionsLine(conflict, relativeWords(conflict.created_at, now))}</p>
        </div>
        <Badge tone={LEVEL_TONES[conflict.level]}>{conflict.level}</Badge>
        <div className="conflict-card__tools">
          <Button
            variant="quiet"
            icon={<Download size={14} aria-hidden="true" />}
            onClick={() =>
              void act(async () => {
                const file = await invoke('sync.exportConflict', { conflictId: id });
                download(file.fileName, file.json);
              })
            }
          >
            Export
          </Button>
          <Button variant="quiet" icon={<ClipboardCheck size={14} aria-hidden="true" />} onClick={() => void act(() => invoke('sync.auditConflict', { conflictId: id }))}>
            Audit
          </Button>
        </div>
      </header>
      {rows.length > 0 ? (
        <table className="conflict-diff">
          <thead>
            <tr>
              <th scope="col">Field</th>
              <th scope="col">Local</th>
              <th scope="col">Server</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <tr key={row.field} className={row.differs ? 'conflict-diff__row--differs' : undefined} data-differs={row.differs}>
                <th scope="row">{row.field}</th>
                <td>
                  <code>{row.local}</code>
                </td>
                <td>
                  <code>{row.server}</code>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      <div className="conflict-card__actions">
        <Button disabled={!mayResolve || busy} onClick={() => void resolve('LOCAL')}>
          Keep Local
        </Button>
        <Button disabled={!mayResolve || busy} onClick={() => void resolve('SERVER')}>
          Keep Server
        </Button>
      </div>
      <label className="conflict-merge">
        <span className="conflict-merge__label">Merged record (JSON)</span>
        <textarea
          value={draft}
          rows={Math.min(12, Math.max(4, draft.split('\n').length))}
          placeholder={'{"name": "Harbour Road depot", "total": 1200}'}
          spellCheck={false}
          aria-invalid={draft.trim() !== '' && !check.ok}
          aria-describedby={`merge-check-${id}`}
          onChange={(event) => setDraft(event.target.value)}
        />
      </label>
      <p id={`merge-check-${id}`} className={`conflict-merge__check${check.ok ? '' : ' conflict-merge__check--bad'}`} aria-live="polite">
        {draft.trim() === '' ? 'Type the merged record as a JSON object.' : check.ok ? 'Valid JSON object.' : check.error}
      </p>
      <div className="conflict-card__actions">
        <Button variant="primary" icon={<GitMerge size={14} aria-hidden="true" />} disabled={!mayResolve || busy || draft.trim() === ''} onClick={merge}>
          Manual Merge
        </Button>
      </div>
    </article>
  );
}

function PendingOnDevice({
  items,
  mayResolve,
  busy,
  act,
}: {
  items: SyncQueueItem[];
  mayResolve: boolean;
  busy: boolean;
  act: (action: () => Promise<unknown>) => Promise<void>;
}) {
  return (
    <section className="panel conflict-pending" aria-labelledby="conflict-pending-title">
      <h2 id="conflict-pending-title" className="panel__title">
        Pending on this device
      </h2>
      <ul className="conflict-pending__list" data-testid="local-conflicts">
        {items.map((item) => (
          <li key={item.id} className="conflict-pending__item">
            <Badge tone="warning">CONFLICT</Badge>
            <span className="conflict-pending__record">
              {item.recordType}/{item.recordId.slice(0, 8)}
            </span>
            <span className="conflict-pending__error">{item.error}</span>
            {item.conflictLevel ? <Badge tone={LEVEL_TONES[item.conflictLevel]}>{item.conflictLevel}</Badge> : null}
            <span className="conflict-pending__actions">
              <Button disabled={!mayResolve || busy} onClick={() => void act(() => invoke('sync.resolveConflict', { id: item.id, resolution: 'local' }))}>
                Keep Local
              </Button>
              <Button disabled={!mayResolve || busy} onClick={() => void act(() => invoke('sync.resolveConflict', { id: item.id, resolution: 'remote' }))}>
                Keep Server
              </Button>
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}
