import { useQuery } from '@tanstack/react-query';
import { CircleCheckBig, Inbox, RefreshCw } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { invoke, type ActionKind, type WaitingOnMe } from '../../bridge';
import { useAuth } from '../../shared/auth';
import { screenHref } from '../../shared/routes';
import { networkStatus, useNetworkStore } from '../../shared/network';
import { operationsInFlight, useSessionSync } from '../../shared/sync';
import { Badge, Banner, Button, EmptyState, Skeleton } from '../../ui';
import { ageBadge, firstName, KIND_LABELS, lastSyncAt, relativeTime, syncQueueDetail } from './queue';

/** At most this many items are listed; the count says how many there are in all. */
const LISTED_ITEMS = 20;

/** The index screen: who is here, what is waiting on them, whether the platform can be reached and what is queued. */
export default function DashboardScreen() {
  const { session } = useAuth();
  const organisation = session?.organization?.name;
  return (
    <>
      <div className="page-head">
        <h1 tabIndex={-1}>G'day, {firstName(session?.user.name)}</h1>
        <p className="page-head__lead">{organisation ? `${organisation} — workspace overview` : 'Workspace overview'}</p>
      </div>
      <div className="dashboard">
        <WaitingOnMePanel />
        <div className="dashboard__side">
          <ConnectivityCard />
          <SyncQueueCard />
        </div>
      </div>
    </>
  );
}

function WaitingOnMePanel() {
  const { session, status } = useAuth();
  // The shell is shown only to a signed-in person (signed out, the welcome
  // screen is the only door). The queue is the signed-in user's own: another
  // user or organisation reads afresh.
  const query = useQuery({
    queryKey: ['actionQueue.waitingOnMe', status, session?.tenantId ?? null, session?.user.id ?? null],
    queryFn: () => invoke('actionQueue.waitingOnMe'),
    refetchInterval: 60_000,
    enabled: status === 'signed_in',
  });

  return (
    <Panel
      title="Waiting on me"
      id="waiting-on-me"
      aside={query.data ? <Badge tone={query.data.total > 0 ? 'info' : 'neutral'}>{query.data.total} open</Badge> : null}
    >
      {query.isPending ? (
        <Skeleton lines={4} label="Reading what is waiting on you…" />
      ) : query.isError ? (
        <Banner
          tone="danger"
          title="The queue could not be read."
          actions={
            <Button variant="quiet" icon={<RefreshCw size={14} aria-hidden="true" />} onClick={() => void query.refetch()}>
              Try again
            </Button>
          }
        >
          {query.error instanceof Error ? query.error.message : String(query.error)}
        </Banner>
      ) : (
        <QueueList queue={query.data} />
      )}
    </Panel>
  );
}

function QueueList({ queue }: { queue: WaitingOnMe }) {
  if (queue.items.length === 0) {
    return <EmptyState icon={<CircleCheckBig size={22} />} title="Nothing waiting on you — queue clear." />;
  }
  const counts = (Object.entries(queue.byKind) as Array<[ActionKind, number]>).filter(([, count]) => count > 0);
  return (
    <>
      <ul className="queue-counts" aria-label="Open items by kind">
        {counts.map(([kind, count]) => (
          <li key={kind}>
            <span className="queue-counts__count">{count}</span> {KIND_LABELS[kind]}
          </li>
        ))}
      </ul>
      <ol className="queue" data-testid="waiting-on-me">
        {queue.items.slice(0, LISTED_ITEMS).map((item) => {
          const age = ageBadge(item.ageDays);
          const body = (
            <>
              <Inbox className="queue__icon" size={16} aria-hidden="true" />
              <span className="queue__text">
                <span className="queue__label">{item.label}</span>
                <span className="queue__detail">{[item.projectName, item.detail].filter(Boolean).join(' · ')}</span>
              </span>
              <Badge tone={age.tone}>{age.text}</Badge>
            </>
          );
          // Only screens this build has are links; the rest stay readable as text.
          const href = screenHref(item.link);
          return (
            <li key={`${item.kind}:${item.entityId}`}>
              {href ? (
                <a className="queue__item" href={href}>
                  {body}
                </a>
              ) : (
                <div className="queue__item queue__item--static">{body}</div>
              )}
            </li>
          );
        })}
      </ol>
    </>
  );
}

function ConnectivityCard() {
  const { isDemo } = useAuth();
  const network = useNetworkStore();
  const sync = useSessionSync();
  const status = networkStatus(network, isDemo);
  const lastSync = sync ? lastSyncAt(sync.events) : null;
  const now = useNow(30_000);
  const reachable = network !== null && network.isOnline && network.isPlatformReachable !== false;
  return (
    <Panel title="Connectivity" id="connectivity">
      {network === null ? (
        <Skeleton lines={2} label="Reading the network state…" />
      ) : (
        <dl className="fields">
          <div className="fields__row">
            <dt>Platform</dt>
            <dd data-testid="connectivity-summary">{reachable ? 'Platform reachable' : 'Offline'}</dd>
          </div>
          {status ? (
            <div className="fields__row">
              <dt>Status</dt>
              <dd>
                <Badge tone={status.tone} title={status.title}>
                  {status.label}
                </Badge>
              </dd>
            </div>
          ) : null}
          <div className="fields__row">
            <dt>Last checked</dt>
            <dd>{network.lastCheckedAt ? new Date(network.lastCheckedAt).toLocaleTimeString() : 'Not yet'}</dd>
          </div>
          {sync ? (
            <div className="fields__row">
              <dt>Last sync</dt>
              <dd data-testid="last-sync" title={lastSync ?? undefined}>
                {lastSync ? relativeTime(lastSync, now) : 'Never'}
              </dd>
            </div>
          ) : null}
        </dl>
      )}
    </Panel>
  );
}

/** What is queued for the platform; only for a session that may see the sync queue. */
function SyncQueueCard() {
  const sync = useSessionSync();
  const network = useNetworkStore();
  if (!sync) return null;
  const online = network !== null && network.isOnline && network.isPlatformReachable !== false;
  const queued = operationsInFlight(sync.counts);
  return (
    <Panel title="Sync queue" id="sync-queue" aside={sync.running ? <Badge tone="info">Syncing…</Badge> : null}>
      <p className="stat">
        <span className="stat__value" data-testid="sync-queue-count">
          {queued}
        </span>
        <span className="stat__detail" data-testid="sync-queue-detail">
          {syncQueueDetail(sync.counts, online)}
        </span>
      </p>
    </Panel>
  );
}

/** The current time, advanced every `intervalMs` so that relative times stay true while the screen is open. */
function useNow(intervalMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}

function Panel({ title, id, aside, children }: { title: string; id: string; aside?: ReactNode; children: ReactNode }) {
  return (
    <section className={`panel dashboard__${id}`} aria-labelledby={`panel-${id}`}>
      <div className="panel__head">
        <h2 id={`panel-${id}`} className="panel__title">
          {title}
        </h2>
        {aside}
      </div>
      {children}
    </section>
  );
}
