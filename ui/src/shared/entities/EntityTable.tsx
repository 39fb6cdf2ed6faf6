import { useVirtualizer } from '@tanstack/react-virtual';
import { useEffect, useRef } from 'react';
import { Badge, StatusBadge } from '../../ui';
import { cellOf } from './columns';
import { PROVISIONAL_TITLE } from './numbering';
import type { EntityConfig, EntityRecord } from './types';
import type { ReactNode } from 'react';

const MIN_COLUMN_PX = 110;
const MIN_ACTIONS_PX = 240;

const ROW_ESTIMATE = 48;

/**
 * The list of records. Only the rows in view (and a few around them) are in
 * the page, so ten thousand records scroll as smoothly as ten; the next page
 * is read from the core when the last loaded row comes into view.
 */
export function EntityTable({
  config,
  rows,
  hasMore,
  loadingMore,
  onLoadMore,
  renderActions,
}: {
  config: EntityConfig;
  rows: readonly EntityRecord[];
  hasMore: boolean;
  loadingMore: boolean;
  onLoadMore: () => void;
  renderActions: (record: EntityRecord) => ReactNode;
}) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const count = rows.length + (hasMore ? 1 : 0);
  // The virtualiser hands back fresh functions on every render by design; the compiler is told not to memoise around it.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_ESTIMATE,
    overscan: 12,
    getItemKey: (index) => rows[index]?.id ?? 'more',
  });
  const items = virtualizer.getVirtualItems();
  const lastIndex = items.length > 0 ? (items[items.length - 1]?.index ?? 0) : 0;

  useEffect(() => {
    if (hasMore && !loadingMore && lastIndex >= rows.length - 1) onLoadMore();
  }, [hasMore, loadingMore, lastIndex, rows.length, onLoadMore]);

  // Each column at least as wide as a short word and its padding; the actions
  // as wide as two buttons side by side. A narrower window scrolls the table.
  const template = `repeat(${config.columns.length}, minmax(${MIN_COLUMN_PX}px, 1fr)) minmax(${MIN_ACTIONS_PX}px, 2fr)`;
  const minWidth = config.columns.length * MIN_COLUMN_PX + MIN_ACTIONS_PX;
  const columnCount = config.columns.length + 1;
  return (
    <div className="entity-table" role="table" aria-label={config.title} aria-rowcount={count + 1}>
      <div className="entity-table__scroll" ref={scrollRef} data-testid="entity-scroll">
        <div className="entity-table__row entity-table__row--head" role="row" style={{ gridTemplateColumns: template, minWidth }} aria-rowindex={1}>
          {config.columns.map((column) => (
            <div key={column.key} role="columnheader" className="entity-table__cell">
              {column.label}
            </div>
          ))}
          <div role="columnheader" className="entity-table__cell">
            Actions
          </div>
        </div>
        <div role="rowgroup" style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {items.map((item) => {
            const record = rows[item.index];
            if (!record) {
              return (
                <div
                  key={item.key}
                  role="row"
                  className="entity-table__row entity-table__row--more"
                  style={{ transform: `translateY(${item.start}px)` }}
                  data-index={item.index}
                  ref={virtualizer.measureElement}
                >
                  <div role="cell" className="entity-table__cell" aria-colspan={columnCount}>
                    Loading more…
                  </div>
                </div>
              );
            }
            return (
              <div
                key={item.key}
                role="row"
                aria-rowindex={item.index + 2}
                data-index={item.index}
                data-testid="entity-row"
                data-entity-id={record.entityId}
                ref={virtualizer.measureElement}
                className={record.archived ? 'entity-table__row entity-table__row--archived' : 'entity-table__row'}
                style={{ gridTemplateColumns: template, minWidth, transform: `translateY(${item.start}px)` }}
              >
                {config.columns.map((column) => (
                  <div key={column.key} role="cell" className="entity-table__cell">
                    <CellView record={record} columnKey={column.key} />
                  </div>
                ))}
                <div role="cell" className="entity-table__cell entity-table__actions">
                  {renderActions(record)}
                </div>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

function CellView({ record, columnKey }: { record: EntityRecord; columnKey: string }) {
  const cell = cellOf(record, columnKey);
  if (cell.kind === 'status') return <StatusBadge tone={cell.tone}>{cell.text}</StatusBadge>;
  if (cell.kind === 'name') {
    return (
      <span className="entity-name">
        <span className="entity-name__text">{cell.text}</span>
        {cell.provisional ? <ProvisionalMark /> : null}
        {cell.fileName ? <span className="entity-name__file">{cell.fileName}</span> : null}
        {cell.signed > 0 ? <Badge tone="ok">{cell.signed} signed</Badge> : null}
        {cell.archived ? <Badge tone="neutral">Archived</Badge> : null}
      </span>
    );
  }
  if (cell.provisional) {
    return (
      <span className="entity-table__text" title={`${cell.text} — ${PROVISIONAL_TITLE}`}>
        {cell.text}
        <ProvisionalMark />
      </span>
    );
  }
  return (
    <span className="entity-table__text" title={cell.text}>
      {cell.text}
    </span>
  );
}

const PROVISIONAL_MARK_STYLE = { marginLeft: 2, color: 'var(--tone-warning)', fontWeight: 600, cursor: 'help' } as const;

/** The "*" beside a number the platform has not given yet. */
function ProvisionalMark() {
  return (
    <span title={PROVISIONAL_TITLE} aria-label={PROVISIONAL_TITLE} data-testid="provisional-number" style={PROVISIONAL_MARK_STYLE}>
      *
    </span>
  );
}
