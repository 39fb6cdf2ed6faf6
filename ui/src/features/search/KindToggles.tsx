import { X } from 'lucide-react';
import { useId, useMemo, useRef, useState, type KeyboardEvent, type ReactNode, type UIEvent } from 'react';
import type { EntityType } from '../../bridge';
import { kindLabel, matchingKinds } from './kinds';

/**
 * One toggle button per kind, in a wrapping group that scrolls within a few
 * rows, with a box that narrows the buttons by name. The group is one stop
 * of the Tab key; the arrow keys, Home and End move between its buttons.
 * The chosen kinds are repeated above it, each with a button that drops it.
 */
export function KindToggles({
  chosen,
  onChange,
  aside,
}: {
  chosen: readonly EntityType[];
  onChange: (kinds: readonly EntityType[]) => void;
  /** Shown at the end of the heading row (the classification filter). */
  aside?: ReactNode;
}) {
  const [filter, setFilter] = useState('');
  const shown = useMemo(() => matchingKinds(filter), [filter]);
  const [focusAt, setFocusAt] = useState(0);
  const current = Math.min(focusAt, Math.max(shown.length - 1, 0));
  const group = useRef<HTMLDivElement>(null);
  const headingId = useId();
  const chosenSet = new Set<string>(chosen);
  // The last row fades while more buttons lie below it.
  const [atEnd, setAtEnd] = useState(false);
  const followScroll = (event: UIEvent<HTMLDivElement>) => {
    const list = event.currentTarget;
    setAtEnd(list.scrollTop + list.clientHeight >= list.scrollHeight - 2);
  };

  const toggle = (kind: EntityType) => {
    onChange(chosenSet.has(kind) ? chosen.filter((k) => k !== kind) : [...chosen, kind]);
  };

  const moveFocus = (event: KeyboardEvent<HTMLDivElement>) => {
    const last = shown.length - 1;
    const next =
      event.key === 'ArrowRight' || event.key === 'ArrowDown'
        ? Math.min(current + 1, last)
        : event.key === 'ArrowLeft' || event.key === 'ArrowUp'
          ? Math.max(current - 1, 0)
          : event.key === 'Home'
            ? 0
            : event.key === 'End'
              ? last
              : null;
    if (next === null || last < 0) return;
    event.preventDefault();
    setFocusAt(next);
    group.current?.querySelectorAll<HTMLButtonElement>('button')[next]?.focus();
  };

  return (
    <div className="search-kinds">
      <div className="search-kinds__head">
        <span className="search-kinds__title" id={headingId}>
          Kinds
        </span>
        <input
          className="input search-kinds__filter"
          type="text"
          aria-label="Filter kinds"
          placeholder="Filter kinds…"
          autoComplete="off"
          value={filter}
          onChange={(event) => {
            setFilter(event.target.value);
            setFocusAt(0);
          }}
        />
        {chosen.length > 0 ? (
          <div className="search-kinds__chosen" aria-label="Chosen kinds" role="list">
            {chosen.map((kind) => (
              <span key={kind} role="listitem" className="search-kinds__chip">
                {kindLabel(kind)}
                <button type="button" aria-label={`Remove ${kindLabel(kind)}`} onClick={() => toggle(kind)}>
                  <X size={12} aria-hidden="true" />
                </button>
              </span>
            ))}
            <button type="button" className="search-kinds__clear" onClick={() => onChange([])}>
              Clear
            </button>
          </div>
        ) : (
          <span className="search-kinds__hint">All kinds</span>
        )}
        {aside ? <div className="search-kinds__aside">{aside}</div> : null}
      </div>
      <div
        ref={group}
        role="group"
        aria-labelledby={headingId}
        className={atEnd || shown.length < 30 ? 'search-kinds__buttons search-kinds__buttons--end' : 'search-kinds__buttons'}
        onKeyDown={moveFocus}
        onScroll={followScroll}
      >
        {shown.length === 0 ? <span className="search-kinds__none">No kind is called that.</span> : null}
        {shown.map(([kind, label], at) => (
          <button
            key={kind}
            type="button"
            className="search-kinds__toggle"
            aria-pressed={chosenSet.has(kind)}
            tabIndex={at === current ? 0 : -1}
            title={kind}
            data-kind={kind}
            onFocus={() => setFocusAt(at)}
            onClick={() => toggle(kind)}
          >
            {label}
          </button>
        ))}
      </div>
    </div>
  );
}
