import { useQueryClient } from '@tanstack/react-query';
import { Plus, Search } from 'lucide-react';
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke, type DataClassification, type SaveEntityInput } from '../../bridge';
import { useAuth } from '../auth';
import { Button, ConfirmDeleteDialog, PageHeader, Spinner } from '../../ui';
import { deleteTitle, rowActions, type RowAction } from './actions';
import { entitiesKey, useEntityPages, useMayStoreStandard } from './data';
import { EntityForm } from './EntityForm';
import { EntityTable } from './EntityTable';
import { ProjectSelect } from './ProjectSelect';
import { useCatalogue } from './catalogue';
import { classificationOptions } from './tones';
import type { EntityConfig, EntityRecord, ScreenUser } from './types';
import { useDebounced } from './useDebounced';
import { runWorkflow, signRecord, supersedeRecord } from './workflow';
import './entities.css';

/** Runs one action with the screen's error handling and list refresh; resolves true when it succeeded. */
export type ActionRunner = (action: () => Promise<unknown>) => Promise<boolean>;

/** A row action the wrapping screen adds after the workflow buttons. */
export interface ExtraRowAction {
  label: string;
  /** Whether the row offers it; every row when left out. */
  shows?: (record: EntityRecord) => boolean;
  run: (record: EntityRecord, runner: ActionRunner) => void | Promise<void>;
}

/** How long the search box waits after the last key before it asks the core. */
export const SEARCH_DEBOUNCE_MS = 50;

/**
 * The one screen for every catalogue entry: its records listed, searched and
 * filtered, created and edited through a form built from the entry's fields,
 * and moved through their lifecycle by the row actions. It only chooses
 * which buttons to show; the core checks each action when it runs.
 */
export function EntityPage({
  config,
  projectId = null,
  extraActions = [],
  aboveList,
}: {
  config: EntityConfig;
  projectId?: string | null;
  extraActions?: readonly ExtraRowAction[];
  /** Shown between the header and the filters (a screen's statistic cards). */
  aboveList?: ReactNode;
}) {
  const { session, permissions, deviceTrust } = useAuth();
  const user: ScreenUser | null = useMemo(() => (session ? { id: session.user.id, name: session.user.name } : null), [session]);
  const queryClient = useQueryClient();
  const catalogue = useCatalogue();

  const [searchText, setSearchText] = useState('');
  const search = useDeferredValue(useDebounced(searchText, SEARCH_DEBOUNCE_MS));
  const [classification, setClassification] = useState<DataClassification | ''>('');
  const [showArchived, setShowArchived] = useState(false);
  // Only offered when the screen is not already one project's.
  const [projectFilter, setProjectFilter] = useState('');
  const [editing, setEditing] = useState<{ record: EntityRecord | null } | null>(null);
  const [deleteTarget, setDeleteTarget] = useState<EntityRecord | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const list = useEntityPages({
    entityType: config.type,
    projectId: projectId ?? (projectFilter || null),
    search,
    classification,
    includeArchived: showArchived,
  });
  const rows = useMemo(() => list.data?.pages.flatMap((page) => page.items) ?? [], [list.data]);
  // Read once per session of the screen: the note tells how the device stood when the screen opened.
  const restricted = useMayStoreStandard(deviceTrust).data === false;

  const run: ActionRunner = useCallback(
    async (action) => {
      setError(null);
      setBusy(true);
      try {
        await action();
        await queryClient.invalidateQueries({ queryKey: entitiesKey(config.type) });
        return true;
      } catch (failure) {
        setError(failure instanceof Error ? failure.message : String(failure));
        return false;
      } finally {
        setBusy(false);
      }
    },
    [queryClient, config.type],
  );

  const openEditor = useCallback((record: EntityRecord | null) => {
    setError(null);
    setEditing({ record });
  }, []);

  useFocusParameter(config, openEditor);

  const save = async (input: SaveEntityInput) => {
    const done = await run(() => invoke('workspace.saveEntity', { input }));
    if (done) setEditing(null);
  };

  const section = useRef<HTMLElement>(null);
  /**
   * After a row's action the row is drawn again (its buttons may change or
   * the row may go); the focus stays with the row: the same action when it
   * is still offered, else the row's first button, else the next row's.
   */
  const keepFocusOnRow = (entityId: string, label: string, index: number) => {
    requestAnimationFrame(() => {
      const active = document.activeElement;
      // Something kept or took the focus meanwhile: leave it there.
      if (active && active !== document.body) return;
      const rowsNow = [...(section.current?.querySelectorAll<HTMLElement>('[data-testid="entity-row"]') ?? [])];
      const row = rowsNow.find((candidate) => candidate.dataset.entityId === entityId) ?? rowsNow[Math.min(index, rowsNow.length - 1)];
      const buttons = [...(row?.querySelectorAll<HTMLButtonElement>('button') ?? [])];
      const target = buttons.find((button) => button.getAttribute('aria-label') === label) ?? buttons[0];
      target?.focus();
    });
  };
  const afterRowAction = (record: EntityRecord, label: string) => {
    const index = rows.findIndex((row) => row.entityId === record.entityId);
    return () => keepFocusOnRow(record.entityId, label, Math.max(0, index));
  };

  const perform = (record: EntityRecord, action: RowAction) => {
    const ref = { entityType: config.type, entityId: record.entityId };
    const refocus = afterRowAction(record, `${action.label}: ${record.name}`);
    const runOnRow: typeof run = (work) => run(work).finally(refocus);
    switch (action.kind) {
      case 'downloadInline':
        void runOnRow(async () => downloadInline(record));
        return;
      case 'checkOut':
        void runOnRow(() => invoke('documents.checkOut', { entityId: record.entityId }));
        return;
      case 'checkIn':
        void runOnRow(() => invoke('documents.checkIn', { entityId: record.entityId }));
        return;
      case 'workflow':
        void runOnRow(() => runWorkflow(record, action.workflow));
        return;
      case 'extra': {
        const extra = extraActions[action.index];
        if (extra) void extra.run(record, runOnRow);
        return;
      }
      case 'sign':
        void runOnRow(() => signRecord(record, action.signature.role));
        return;
      case 'newRevision':
        void runOnRow(() => supersedeRecord(record));
        return;
      case 'edit':
        openEditor(record);
        return;
      case 'archive':
        void runOnRow(() => invoke('workspace.lifecycleEntity', { ...ref, action: 'archive' }));
        return;
      case 'restore':
        void runOnRow(() => invoke('workspace.lifecycleEntity', { ...ref, action: 'restore' }));
        return;
      case 'delete':
        setError(null);
        setDeleteTarget(record);
        return;
    }
  };

  const renderActions = (record: EntityRecord) => {
    const extras = extraActions.map((extra) => (!extra.shows || extra.shows(record) ? extra.label : null));
    const actions = rowActions(config, record, permissions, user, extras.filter((label): label is string => label !== null)).map((action) =>
      // The extra actions a row does not offer were left out above; map the index back to the screen's list.
      action.kind === 'extra' ? { ...action, index: nthShown(extras, action.index) } : action,
    );
    return actions.map((action) => (
      <Button
        key={`${action.kind}:${action.label}`}
        variant={action.kind === 'delete' ? 'danger' : 'quiet'}
        className="entity-action"
        title={action.kind === 'sign' ? action.title : undefined}
        aria-label={`${action.label}: ${record.name}`}
        disabled={busy}
        onClick={() => perform(record, action)}
      >
        {action.label}
      </Button>
    ));
  };

  const canEdit = permissions.has('CAN_EDIT');
  const titleLower = config.title.toLowerCase();
  const count = list.hasNextPage ? `${rows.length}+` : String(rows.length);
  const createButton = config.addLabel ? (
    <Button variant="primary" icon={<Plus size={16} aria-hidden="true" />} disabled={!canEdit} onClick={() => openEditor(null)}>
      {config.addLabel}
    </Button>
  ) : null;

  return (
    <section className="entity-page" data-entity-type={config.type} ref={section}>
      {projectId ? (
        <div className="entity-page__scoped-head">{createButton}</div>
      ) : (
        <PageHeader
          title={config.title}
          subtitle={
            <span data-testid="entity-count">
              {list.isPending ? 'Reading records…' : `${count} records`}
              {restricted ? ' · offline storage restricted on this device' : ''}
            </span>
          }
          actions={createButton}
        />
      )}
      {aboveList}
      {error && !editing ? (
        <div className="entity-error" role="alert" data-testid="entity-error">
          {error}
        </div>
      ) : null}
      <div className="entity-filters" role="search">
        <label className="entity-filters__search">
          <Search size={16} aria-hidden="true" />
          <span className="visually-hidden">Search</span>
          <input
            className="input"
            type="search"
            value={searchText}
            placeholder={`Search ${titleLower}…`}
            onChange={(event) => setSearchText(event.target.value)}
          />
        </label>
        {projectId ? null : (
          <>
            <label className="visually-hidden" htmlFor={`${config.type}-project-filter`}>
              Project
            </label>
            <span className="entity-filters__project">
              <ProjectSelect id={`${config.type}-project-filter`} value={projectFilter} emptyLabel="All projects" onChange={setProjectFilter} />
            </span>
          </>
        )}
        <label className="visually-hidden" htmlFor={`${config.type}-classification-filter`}>
          Classification
        </label>
        <select
          id={`${config.type}-classification-filter`}
          className="input entity-filters__select"
          value={classification}
          onChange={(event) => setClassification(event.target.value as DataClassification | '')}
        >
          <option value="">All classifications</option>
          {classificationOptions(catalogue.data?.vocabularies).map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        <label className="entity-filters__check">
          <input type="checkbox" checked={showArchived} onChange={(event) => setShowArchived(event.target.checked)} />
          Show archived
        </label>
        {list.isFetching && !list.isFetchingNextPage ? <Spinner label="Reading records…" size={16} /> : null}
      </div>
      {list.isError ? (
        <div className="entity-error" role="alert">
          {list.error instanceof Error ? list.error.message : String(list.error)}
        </div>
      ) : null}
      {!list.isPending && rows.length === 0 ? (
        <div className="entity-table entity-table--empty" role="table" aria-label={config.title}>
          <div role="row" className="entity-table__empty">
            <div role="cell">No {titleLower} yet.</div>
          </div>
        </div>
      ) : (
        <EntityTable
          config={config}
          rows={rows}
          hasMore={Boolean(list.hasNextPage)}
          loadingMore={list.isFetchingNextPage}
          onLoadMore={() => void list.fetchNextPage()}
          renderActions={renderActions}
        />
      )}
      {editing ? (
        <EntityForm
          config={config}
          record={editing.record}
          projectScope={projectId}
          user={user}
          error={error}
          busy={busy}
          onSave={(input) => void save(input)}
          onCancel={() => setEditing(null)}
        />
      ) : null}
      {deleteTarget ? (
        <ConfirmDeleteDialog
          title={deleteTitle(config)}
          itemName={deleteTarget.name}
          busy={busy}
          onCancel={() => setDeleteTarget(null)}
          onConfirm={() => {
            const target = deleteTarget;
            setDeleteTarget(null);
            const refocus = afterRowAction(target, `Delete: ${target.name}`);
            void run(() => invoke('workspace.lifecycleEntity', { entityType: config.type, entityId: target.entityId, action: 'delete' })).finally(
              refocus,
            );
          }}
        />
      ) : null}
    </section>
  );
}

/** The position in the screen's list of the n-th extra action a row shows. */
function nthShown(extras: ReadonlyArray<string | null>, n: number): number {
  let seen = -1;
  for (const [index, label] of extras.entries()) {
    if (label !== null) seen += 1;
    if (seen === n) return index;
  }
  return -1;
}

/** Saves a file carried inside the record; only data: addresses are followed, never a script or a remote address. */
function downloadInline(record: EntityRecord): void {
  const dataUrl = record.data?.dataUrl;
  if (typeof dataUrl !== 'string' || !dataUrl.startsWith('data:')) throw new Error('This record carries no file that can be saved.');
  const link = document.createElement('a');
  link.href = dataUrl;
  link.download = typeof record.data?.fileName === 'string' && record.data.fileName ? record.data.fileName : record.name;
  link.click();
}

/**
 * An address carrying focus=<record id> opens that record's edit form once
 * (unless the record is deleted) and then drops the parameter, so going
 * back or reloading does not open it again.
 */
function useFocusParameter(config: EntityConfig, open: (record: EntityRecord) => void): void {
  // Whether the screen is still shown when the record arrives; a ref, so that a
  // remount of the same screen (development mode mounts twice) still opens it.
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    const follow = () => {
      const [path, query = ''] = window.location.hash.split('?');
      const params = new URLSearchParams(query);
      const id = params.get('focus');
      if (!id) return;
      params.delete('focus');
      const rest = params.toString();
      // Replacing the address fires no hashchange, so this runs once per link.
      window.history.replaceState(window.history.state, '', `${window.location.pathname}${window.location.search}${path ?? ''}${rest ? `?${rest}` : ''}`);
      invoke('workspace.getEntity', { entityType: config.type, entityId: id })
        .then((record) => {
          if (mounted.current && record && !record.deleted) open(record);
        })
        .catch(() => undefined);
    };
    follow();
    // A link to a record of the screen already open changes only the address's parameters.
    window.addEventListener('hashchange', follow);
    return () => {
      mounted.current = false;
      window.removeEventListener('hashchange', follow);
    };
  }, [config.type, open]);
}
