import { useQuery, useQueryClient } from '@tanstack/react-query';
import { PackageX, RotateCcw, Trash2 } from 'lucide-react';
import { useEffect } from 'react';
import { invoke, type ParkedOperation } from '../../bridge';
import { createLogger } from '../../logging';
import { Badge, Button } from '../../ui';
import { relativeWords } from './queueModel';
import './ParkedOperationsPanel.css';

const log = createLogger('sync-parked');
const PARKED_PAGE = 50;

/** What a parked operation is about, in words: its record when the platform named one. */
export function parkedSubject(item: ParkedOperation): string {
  if (item.entityType && item.entityId) return `${item.entityType} ${item.entityId}`;
  if (item.entityType) return item.entityType;
  return 'An entry that names no record';
}

/**
 * The pulled operations this device could not take and parked, so that the
 * pull went on past them. Shown only when there are some; each can be
 * taken again (it stays when it still cannot be) or discarded.
 */
export function ParkedOperationsPanel({
  refreshedAt,
  mayDiscard,
  now,
}: {
  refreshedAt: string | null;
  mayDiscard: boolean;
  now: number;
}) {
  const queryClient = useQueryClient();
  const parked = useQuery({
    queryKey: ['sync.parked'],
    queryFn: () => invoke('sync.parked', { limit: PARKED_PAGE }),
  });
  useEffect(() => {
    if (refreshedAt) void queryClient.invalidateQueries({ queryKey: ['sync.parked'] });
  }, [refreshedAt, queryClient]);

  const total = parked.data?.total ?? 0;
  if (total === 0) return null;
  const act = (action: Promise<unknown>, what: string) => {
    action
      .catch((error: unknown) => log.warn(`${what} failed`, { error: String(error) }))
      .finally(() => void queryClient.invalidateQueries({ queryKey: ['sync.parked'] }));
  };

  return (
    <section className="panel sync-parked" aria-labelledby="sync-parked-title" data-testid="sync-parked">
      <h2 id="sync-parked-title" className="panel__title">
        Parked operations <Badge tone="warning">{total}</Badge>
      </h2>
      <p className="sync-parked__lead">
        Changes from the platform this device could not take. The rest of the sync went on without them.
      </p>
      <ul className="sync-parked__list">
        {(parked.data?.items ?? []).map((item) => (
          <li key={item.id} className="sync-parked__item">
            <PackageX size={14} aria-hidden="true" />
            <span className="sync-parked__subject">{parkedSubject(item)}</span>
            <span className="sync-parked__reason">{item.reason}</span>
            <time dateTime={item.parkedAt} title={item.parkedAt}>
              {relativeWords(item.parkedAt, now)}
            </time>
            <Button
              icon={<RotateCcw size={14} aria-hidden="true" />}
              title="Take this operation again"
              onClick={() => act(invoke('sync.retryParked', { id: item.id }), 'Retry parked operation')}
            >
              Retry
            </Button>
            {mayDiscard ? (
              <Button
                icon={<Trash2 size={14} aria-hidden="true" />}
                title="Forget this operation"
                onClick={() => act(invoke('sync.discardParked', { id: item.id }), 'Discard parked operation')}
              >
                Discard
              </Button>
            ) : null}
          </li>
        ))}
      </ul>
    </section>
  );
}
