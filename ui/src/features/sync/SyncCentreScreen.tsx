import { useInfiniteQuery, useQueryClient } from '@tanstack/react-query';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Inbox, RefreshCw, Search, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { invoke, type SyncQueueItem } from '../../bridge';
import { createLogger } from '../../logging';
import { usePermissions } from '../../shared/auth';
import { useNetworkStore } from '../../shared/network';
import { useSettings } from '../../shared/settings';
import { useSessionSync } from '../../shared/sync';
import { Badge, Button, EmptyState, Skeleton } from '../../ui';
import {
  attemptsText,
  counters,
  emptyHint,
  eventTone,
  OPERATION_TONES,
  oneLine,
  QUEUE_TABS,
  relativeWords,
  retryAction,
  STATUS_BADGES,
  syncNowButton,
  tabStatuses,
  transportWords,
  type QueueTab,
} from './queueModel';
import { ParkedOperationsPanel } from './ParkedOperationsPanel';
import { useNow } from './useNow';
import './sync.css';

const log = createLogger('sync-centre');

/** Rows read from the core at a time; the list reads the next page as the person scrolls near the end. */
const PAGE_SIZE = 500;
/** Every row is this tall, so the list only draws the rows in view however long the queue is. */
const ROW_HEIGHT = 56;
/** The table grows with its rows up to this height, then scrolls. */
const MAX_TABLE_HEIGHT = 560;

/** Engine actions never fail on this screen: their outcome shows in the refreshed queue, and a failure is logged. */
function quietly(action: Promise<unknown>, what: string): void {
  action.catch((error: unknown) => log.warn(`${what} failed`, { error: String(error) }));
}

export default function SyncCentreScreen() {
  const sync = useSessionSync();
  const network = useNetworkStore();
  const { settings } = useSettings();
  const permissions = usePermissions();
  const mayResolve = permissions.has('CAN_RESOLVE_CONFLICTS');
  const transport = settings?.general.syncTransport ?? 'platform';
  const [tab, setTab] = useState<QueueTab>('all');
  const [search, setSearch] = useState('');
  const [starting, setStarting] = useState(false);
  const queryClient = useQueryClient();
  const now = useNow(30_000);

  const term = search.trim();
  const queue = useInfiniteQuery({
    queryKey: ['sync.queue', tab, term],
    queryFn: ({ pageParam }) =>
      invoke('sync.queue', { statuses: tabStatuses(tab), search: term, limit: PAGE_SIZE, cursor: pageParam }),
    initialPageParam: null as string | null,
    getNextPageParam: (page) => page.nextCursor,
  });

  // The queue is read again whenever the core publishes a changed sync state.
  const refreshedAt = sync?.lastRefreshedAt ?? null;
  useEffect(() => {
    if (refreshedAt) void queryClient.invalidateQueries({ queryKey: ['sync.queue'] });
  }, [refreshedAt, queryClient]);

  const running = (sync?.running ?? false) || starting;
  const syncNow = syncNowButton(network, running);
  const items = queue.data?.pages.flatMap((page) => page.items) ?? [];

  const runNow = () => {
    setStarting(true);
    quietly(
      invoke('sync.runNow').finally(() => setStarting(false)),
      'Sync now',
    );
  };

  return (
    <>
      <div className="page-head page-head--actions">
        <div>
          <h1 tabIndex={-1}>Sync Center</h1>
          <p className="page-head__lead" data-testid="sync-transport-line">
            Every local change is queued, versioned and auditable. Transport: {transportWords(transport)}.
          </p>
        </div>
        <div className="sync-actions">
          <Button
            icon={<Trash2 size={14} aria-hidden="true" />}
            title="Remove completed queue rows"
            onClick={() => quietly(invoke('sync.clearCompleted'), 'Clear completed')}
          >
            Clear completed
          </Button>
          <Button
            variant="primary"
            icon={<RefreshCw size={14} aria-hidden="true" className={running ? 'sync-button__icon--running' : undefined} />}
            title={syncNow.title}
            disabled={syncNow.disabled}
            onClick={runNow}
            data-testid="sync-now"
          >
            {syncNow.label}
          </Button>
        </div>
      </div>

      {sync ? (
        <ul className="sync-counters" aria-label="Queue counts">
          {counters(sync.counts, transport).map((counter) => (
            <li key={counter.id} className={`sync-counter sync-counter--${counter.tone}`} data-testid={`counter-${counter.id}`}>
              <span className="sync-counter__label">{counter.label}</span>
              <span className="sync-counter__value">{counter.value}</span>
            </li>
          ))}
        </ul>
      ) : (
        <Skeleton lines={1} label="Reading the sync queue…" />
      )}

      <section className="panel sync-queue" aria-label="Sync queue">
        <div className="sync-toolbar">
          <div role="tablist" aria-label="Queue items by status" className="sync-tabs">
            {QUEUE_TABS.map((entry) => (
              <button
                key={entry.id}
                type="button"
                role="tab"
                aria-selected={tab === entry.id}
                className="sync-tabs__tab"
                onClick={() => setTab(entry.id)}
              >
                {entry.label}
              </button>
            ))}
          </div>
          <label className="sync-search">
            <Search size={14} aria-hidden="true" />
            <input
              type="search"
              placeholder="Search record type, id, payload…"
              aria-label="Search the queue"
              value={search}
              maxLength={200}
              onChange={(event) => setSearch(event.target.value)}
            />
          </label>
        </div>
        {queue.isPending ? (
          <Skeleton lines={4} label="Reading the sync queue…" />
        ) : items.length === 0 ? (
          <EmptyState icon={<Inbox size={22} />} title="Nothing here">
            {emptyHint(tab)}
          </EmptyState>
        ) : (
          <QueueTable
            items={items}
            now={now}
            mayResolve={mayResolve}
            hasMore={queue.hasNextPage}
            loadMore={() => {
              if (!queue.isFetchingNextPage) void queue.fetchNextPage();
            }}
          />
        )}
      </section>

      <ParkedOperationsPanel refreshedAt={refreshedAt} mayDiscard={mayResolve} now={now} />

      <section className="panel sync-log" aria-labelledby="sync-log-title">
        <h2 id="sync-log-title" className="panel__title">
          Event log
        </h2>
        {sync && sync.events.length > 0 ? (
          <ol className="sync-log__list" data-testid="sync-events">
            {sync.events.map((event) => {
              const tone = eventTone(event.status);
              return (
                <li key={event.id} className="sync-log__item">
                  <span className={`sync-dot${tone ? ` sync-dot--${tone}` : ''}`} aria-hidden="true" />
                  <span className="sync-log__message">{event.message}</span>
                  <span className="sync-log__direction">{event.direction.toUpperCase()}</span>
                  <time className="sync-log__time" dateTime={event.createdAt} title={event.createdAt}>
                    {relativeWords(event.createdAt, now)}
                  </time>
                </li>
              );
            })}
          </ol>
        ) : (
          <p className="sync-log__empty">No sync events recorded yet.</p>
        )}
      </section>
    </>
  );
}

function QueueTable({
  items,
  now,
  mayResolve,
  hasMore,
  loadMore,
}: {
  items: SyncQueueItem[];
  now: number;
  mayResolve: boolean;
  hasMore: boolean;
  loadMore: () => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  // The virtualiser's functions change as the list scrolls; nothing here is
  // memoised on them, so the table always draws from the current ones.
  // eslint-disable-next-line react-hooks/incompatible-library
  const rows = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 8,
  });
  const virtualRows = rows.getVirtualItems();
  const last = virtualRows.at(-1)?.index ?? 0;
  useEffect(() => {
    if (hasMore && last >= items.length - 40) loadMore();
  }, [hasMore, last, items.length, loadMore]);

  return (
    <div className="sync-table" role="table" aria-label="Queued operations" aria-rowcount={items.length + 1}>
      <div className="sync-table__row sync-table__row--head" role="row">
        {['Status', 'Operation', 'Record', 'Version', 'Detail', 'Updated', 'Actions'].map((name) => (
          <span key={name} role="columnheader" className="sync-table__cell">
            {name}
          </span>
        ))}
      </div>
      <div
        ref={scroller}
        className="sync-table__body"
        data-testid="sync-queue-rows"
        style={{ height: Math.min(MAX_TABLE_HEIGHT, items.length * ROW_HEIGHT) }}
      >
        <div style={{ height: rows.getTotalSize(), position: 'relative' }}>
          {virtualRows.map((row) => {
            const item = items[row.index];
            if (!item) return null;
            return (
              <div
                key={item.id}
                role="row"
                aria-rowindex={row.index + 2}
                className="sync-table__row"
                data-testid="sync-queue-row"
                data-status={item.status}
                style={{ position: 'absolute', top: 0, left: 0, right: 0, height: ROW_HEIGHT, transform: `translateY(${row.start}px)` }}
              >
                <QueueRow item={item} now={now} mayResolve={mayResolve} />
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

function QueueRow({ item, now, mayResolve }: { item: SyncQueueItem; now: number; mayResolve: boolean }) {
  const badge = STATUS_BADGES[item.status];
  const attempts = attemptsText(item.attempts);
  const payload = oneLine(item.payload);
  const retry = retryAction(item);
  const noPermission = mayResolve ? undefined : 'Deciding conflicts needs the permission to resolve conflicts';
  return (
    <>
      <span role="cell" className="sync-table__cell">
        <span className={badge.pulse ? 'sync-pulse' : undefined}>
          <Badge tone={badge.tone}>{badge.label}</Badge>
        </span>
      </span>
      <span role="cell" className={`sync-table__cell sync-op sync-op--${OPERATION_TONES[item.operation]}`}>
        {item.operation}
      </span>
      <span role="cell" className="sync-table__cell sync-table__stack">
        <span className="sync-table__strong">{item.recordType}</span>
        <span className="sync-table__muted" title={item.recordId}>
          {item.recordId}
        </span>
      </span>
      <span role="cell" className="sync-table__cell sync-table__stack">
        <span>v{item.version}</span>
        {attempts ? <span className="sync-table__muted">{attempts}</span> : null}
      </span>
      <span role="cell" className="sync-table__cell sync-table__detail">
        {item.error ? (
          <span className="sync-table__error" title={item.error}>
            {item.error}
          </span>
        ) : payload ? (
          <span className="sync-table__payload" title={payload}>
            {payload}
          </span>
        ) : (
          '—'
        )}
      </span>
      <span role="cell" className="sync-table__cell sync-table__muted" title={item.updatedAt}>
        {relativeWords(item.updatedAt, now)}
      </span>
      <span role="cell" className="sync-table__cell sync-table__actions">
        {item.status === 'FAILED' ? (
          <Button variant="quiet" title={retry.title} onClick={() => quietly(invoke('sync.retry', { id: item.id }), 'Retry')}>
            {retry.label}
          </Button>
        ) : null}
        {item.status === 'CONFLICT' ? (
          <>
            <Button
              variant="quiet"
              title={noPermission ?? 'Force-push the local copy (bumps version)'}
              disabled={!mayResolve}
              onClick={() => quietly(invoke('sync.resolveConflict', { id: item.id, resolution: 'local' }), 'Keep local')}
            >
              Keep local
            </Button>
            <Button
              variant="quiet"
              title={noPermission ?? 'Discard local change — remote stays authoritative'}
              disabled={!mayResolve}
              onClick={() => quietly(invoke('sync.resolveConflict', { id: item.id, resolution: 'remote' }), 'Keep remote')}
            >
              Keep remote
            </Button>
          </>
        ) : null}
      </span>
    </>
  );
}
