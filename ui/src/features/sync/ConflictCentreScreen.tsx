import { downloadJson } from '../../shared/download';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { ClipboardCheck, Download, GitMerge } from 'lucide-react';
import { useMemo, useState } from 'react';
import { invoke, type SyncQueueItem } from '../../bridge';
import { usePermissions } from '../../shared/auth';
import { useCatalogue } from '../../shared/entities';
import { syncStore } from '../../shared/sync';
import { Badge, Banner, Button, EmptyState, Skeleton } from '../../ui';
import {
  BOOKKEEPING_FIELDS,
  conflictTitle,
  fieldLabels,
  fieldRows,
  initialPicks,
  LEVEL_TONES,
  LEVEL_WORDS,
  mergeDraft,
  mergedRecord,
  parseMerge,
  pendingTitle,
  versionsLine,
  type ConflictNames,
  type ConflictView,
  type Pick,
} from './conflictModel';
import { relativeWords } from './queueModel';
import { useNow } from './useNow';
import './sync.css';

const CONFLICTS_KEY = ['sync.conflicts'] as const;
const LOCAL_CONFLICTS_KEY = ['sync.queue', 'local-conflicts'] as const;

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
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
          Records changed here and on the platform at the same time. Nothing is overwritten until you decide, field by field or
          whole.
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
  const [picks, setPicks] = useState<Record<string, Pick>>(() => initialPicks(conflict));
  const [draft, setDraft] = useState(() => mergeDraft(conflict));
  const catalogue = useCatalogue();
  const names = useQuery({
    queryKey: ['sync.conflictDetail', conflict.conflict_id],
    queryFn: () =>
      invoke('sync.conflictDetail', {
        entityType: conflict.entity_type,
        entityId: conflict.entity_id,
        changedByUserId: conflict.changed_by_user_id,
        changedByDeviceId: conflict.changed_by_device_id,
        localPayload: conflict.local_payload,
        serverPayload: conflict.server_payload,
      }),
    retry: false,
  });
  const detail: ConflictNames | null = names.data ?? null;
  const labels = useMemo(() => fieldLabels(conflict.entity_type, catalogue.data?.entries), [conflict.entity_type, catalogue.data]);
  // The bookkeeping fields are left to the platform and not shown.
  const rows = fieldRows(conflict, labels).filter((row) => !BOOKKEEPING_FIELDS.has(row.field));
  const check = parseMerge(draft);
  const id = conflict.conflict_id;
  const title = conflictTitle(conflict, detail);
  const resolve = (resolution: 'LOCAL' | 'SERVER') => act(() => invoke('sync.resolveServerConflict', { conflictId: id, resolution }));
  const mergePicks = () =>
    void act(() => invoke('sync.resolveServerConflict', { conflictId: id, resolution: 'MERGED', mergedPayload: mergedRecord(conflict, picks) }));
  const mergeJson = () => {
    if (!check.ok) {
      onInvalid(check.error);
      return;
    }
    void act(() => invoke('sync.resolveServerConflict', { conflictId: id, resolution: 'MERGED', mergedPayload: check.value }));
  };
  const differing = rows.filter((row) => row.differs);

  return (
    <article className="panel conflict-card" data-testid="server-conflict" data-conflict-id={id} aria-label={title}>
      <header className="conflict-card__head">
        <div className="conflict-card__heading">
          <h2 className="conflict-card__title" data-testid="conflict-title">
            {title}
          </h2>
          <p className="conflict-card__line">{versionsLine(conflict, relativeWords(conflict.created_at, now), detail)}</p>
        </div>
        <Badge tone={LEVEL_TONES[conflict.level]}>{LEVEL_WORDS[conflict.level]}</Badge>
        <div className="conflict-card__tools">
          <Button
            variant="quiet"
            icon={<Download size={14} aria-hidden="true" />}
            onClick={() =>
              void act(async () => {
                const file = await invoke('sync.exportConflict', { conflictId: id });
                downloadJson(file.fileName, file.json);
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
        <div className="conflict-diff__scroll">
          <table className="conflict-diff">
            <thead>
              <tr>
                <th scope="col">Field</th>
                <th scope="col">On this device</th>
                <th scope="col">On the platform</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => (
                <tr key={row.field} className={row.differs ? 'conflict-diff__row--differs' : undefined} data-differs={row.differs} data-field={row.field}>
                  <th scope="row">{row.label}</th>
                  {(['local', 'server'] as const).map((side) => {
                    const text = side === 'local' ? row.localText : row.serverText;
                    return (
                      <td key={side}>
                        {row.differs ? (
                          <label className={`conflict-pick${picks[row.field] === side ? ' conflict-pick--chosen' : ''}`}>
                            <input
                              type="radio"
                              name={`pick-${id}-${row.field}`}
                              value={side}
                              checked={picks[row.field] === side}
                              disabled={!mayResolve || busy}
                              onChange={() => setPicks((current) => ({ ...current, [row.field]: side }))}
                            />
                            <span className="conflict-pick__value">{text}</span>
                            <span className="visually-hidden">{side === 'local' ? ' — keep this device\'s value' : ' — keep the platform\'s value'}</span>
                          </label>
                        ) : (
                          <span className="conflict-pick__value">{text}</span>
                        )}
                      </td>
                    );
                  })}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      ) : null}
      <div className="conflict-card__actions">
        {differing.length > 0 ? (
          <Button variant="primary" icon={<GitMerge size={14} aria-hidden="true" />} disabled={!mayResolve || busy} onClick={mergePicks}>
            Save my choices
          </Button>
        ) : null}
        <Button disabled={!mayResolve || busy} onClick={() => void resolve('LOCAL')}>
          Keep this device's copy
        </Button>
        <Button disabled={!mayResolve || busy} onClick={() => void resolve('SERVER')}>
          Keep the platform's copy
        </Button>
      </div>
      <details className="conflict-advanced">
        <summary>Advanced: edit the merged record as JSON</summary>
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
          <Button icon={<GitMerge size={14} aria-hidden="true" />} disabled={!mayResolve || busy || draft.trim() === ''} onClick={mergeJson}>
            Save the JSON
          </Button>
        </div>
      </details>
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
            <Badge tone="warning">Conflict</Badge>
            <span className="conflict-pending__record">{pendingTitle(item)}</span>
            <span className="conflict-pending__error">{item.error}</span>
            {item.conflictLevel ? <Badge tone={LEVEL_TONES[item.conflictLevel]}>{LEVEL_WORDS[item.conflictLevel]}</Badge> : null}
            <span className="conflict-pending__actions">
              <Button disabled={!mayResolve || busy} onClick={() => void act(() => invoke('sync.resolveConflict', { id: item.id, resolution: 'local' }))}>
                Keep this device's copy
              </Button>
              <Button disabled={!mayResolve || busy} onClick={() => void act(() => invoke('sync.resolveConflict', { id: item.id, resolution: 'remote' }))}>
                Keep the platform's copy
              </Button>
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}
