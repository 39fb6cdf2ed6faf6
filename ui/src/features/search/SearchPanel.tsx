import { Search, X } from 'lucide-react';
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import type { DataClassification, EntityType, SearchHit } from '../../bridge';
import { classificationOptions } from '../../shared/entities/tones';
import { useProjectChoices } from '../../shared/entities/data';
import { relativeTime, useCatalogue } from '../../shared/entities';
import { useDebounced } from '../../shared/entities/useDebounced';
import { hasScreen } from '../../shared/routes';
import { Badge, Button, EmptyState, Spinner } from '../../ui';
import { KindToggles } from './KindToggles';
import { kindLabel } from './kinds';
import { FIRST_LIMIT, groupHits, hitTarget, moveHighlight, MORE_LIMIT, searchRequest, shownOrder } from './model';
import { hitAddress, navigate } from './open';
import { useNow } from './useNow';
import { useSearch } from './useSearch';
import './search.css';

/** How long the box waits after the last key before it searches. */
export const SEARCH_DEBOUNCE_MS = 120;

export const SEARCH_PLACEHOLDER = 'Search projects, documents, photos, RFIs, diary, notes…';

/**
 * The search itself: the box, (on the Search screen) the kind toggles and
 * the classification filter, and the hits grouped by kind. The focus stays
 * in the box: the arrows move the highlight through the hits and Enter opens
 * the highlighted one on its screen.
 */
export function SearchPanel({
  compact = false,
  initialText = '',
  onOpened,
  footer,
}: {
  /** The command palette's form: the box and the hits only. */
  compact?: boolean;
  initialText?: string;
  /** Called once a hit's screen has been opened. */
  onOpened?: () => void;
  footer?: (state: { text: string }) => ReactNode;
}) {
  const [text, setText] = useState(initialText);
  const [kinds, setKinds] = useState<readonly EntityType[]>([]);
  const [classification, setClassification] = useState<DataClassification | ''>('');
  const [limit, setLimit] = useState(FIRST_LIMIT);
  const settledText = useDebounced(text, SEARCH_DEBOUNCE_MS);
  const request = useMemo(
    () => searchRequest({ text: settledText, kinds, classification, limit }),
    [settledText, kinds, classification, limit],
  );
  const { onAnswer, ...search } = useSearch(request);
  const groups = useMemo(() => groupHits(search.hits), [search.hits]);
  const order = useMemo(() => shownOrder(groups), [groups]);
  const [highlight, setHighlight] = useState({ hits: order, index: order.length > 0 ? 0 : -1 });
  // A new answer highlights its first hit.
  const index = highlight.hits === order ? highlight.index : order.length > 0 ? 0 : -1;
  const [notice, setNotice] = useState<string | null>(null);
  const projects = useProjectChoices();
  const projectNames = useMemo(() => new Map((projects.data ?? []).map((project) => [project.id, project.name])), [projects.data]);
  const catalogue = useCatalogue();
  const now = useNow(30_000);
  const levels = useMemo(() => classificationOptions(catalogue.data?.vocabularies), [catalogue.data]);
  const levelLabel = (level: string) => levels.find((option) => option.value === level)?.label ?? level;
  const box = useRef<HTMLInputElement>(null);
  const listId = useId();
  const optionId = (at: number) => `${listId}-hit-${at}`;

  useEffect(() => {
    box.current?.focus();
    box.current?.select();
  }, []);

  useEffect(() => {
    if (index >= 0) document.getElementById(`${listId}-hit-${index}`)?.scrollIntoView?.({ block: 'nearest' });
  }, [index, listId]);

  const changeFilters = (apply: () => void) => {
    apply();
    setLimit(FIRST_LIMIT);
    setNotice(null);
  };

  const open = (hit: SearchHit) => {
    setNotice(null);
    const address = hitAddress(hit);
    if (!address) {
      setNotice(`No screen in this build opens ${kindLabel(hit.kind)} records yet.`);
      return;
    }
    navigate(address);
    onOpened?.();
  };

  // Enter pressed before the hits for what is typed have come opens the first of them once they do.
  const settling = search.searching || (settledText !== text && search.answered?.q !== text.trim());
  const enterWaiting = useRef<string | null>(null);
  const openRef = useRef(open);
  useEffect(() => {
    openRef.current = open;
  });
  useEffect(
    () =>
      onAnswer((answered, hits) => {
        if (enterWaiting.current === null || answered.q !== enterWaiting.current) return;
        enterWaiting.current = null;
        const first = shownOrder(groupHits(hits))[0];
        if (first) openRef.current(first);
      }),
    [onAnswer],
  );

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      if (settling && text.trim() !== '') {
        enterWaiting.current = text.trim();
        return;
      }
      enterWaiting.current = null;
      const hit = order[index];
      if (hit) open(hit);
      return;
    }
    const next = moveHighlight(index, event.key, order.length);
    if (next === null) return;
    event.preventDefault();
    setHighlight({ hits: order, index: next });
  };

  const nothingSet = request === null;
  const answeredNow = search.answered !== null && !search.searching;
  const full = search.hits.length >= (search.answered?.limit ?? FIRST_LIMIT);
  let flat = 0;

  return (
    <div className={compact ? 'search search--compact' : 'search'}>
      <div className="search__box">
        <Search size={compact ? 18 : 20} aria-hidden="true" />
        <input
          ref={box}
          className="input"
          type="text"
          role="combobox"
          aria-label="Search"
          aria-expanded={order.length > 0}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={index >= 0 && order.length > 0 ? optionId(index) : undefined}
          data-search-box=""
          autoComplete="off"
          spellCheck={false}
          maxLength={500}
          placeholder={SEARCH_PLACEHOLDER}
          value={text}
          onChange={(event) => changeFilters(() => setText(event.target.value))}
          onKeyDown={onKeyDown}
        />
        {search.searching ? <Spinner label="Searching…" size={16} /> : null}
        {text !== '' && !compact ? (
          <button
            type="button"
            className="search__clear"
            aria-label="Clear the search"
            onClick={() => {
              changeFilters(() => setText(''));
              box.current?.focus();
            }}
          >
            <X size={16} aria-hidden="true" />
          </button>
        ) : null}
      </div>

      {compact ? null : (
        <div className="search__filters">
          <KindToggles
            chosen={kinds}
            onChange={(next) => changeFilters(() => setKinds(next))}
            aside={
              <label className="search__classification">
                <span className="visually-hidden">Classification</span>
                <select
                  className="input"
                  value={classification}
                  onChange={(event) => changeFilters(() => setClassification(event.target.value as DataClassification | ''))}
                >
                  <option value="">Any classification</option>
                  {levels.map((option) => (
                    <option key={option.value} value={option.value}>
                      {option.label}
                    </option>
                  ))}
                </select>
              </label>
            }
          />
        </div>
      )}

      {search.error ? (
        <div className="search__error" role="alert">
          {search.error}
        </div>
      ) : null}
      {notice ? (
        <div className="search__notice" role="status">
          {notice}
        </div>
      ) : null}

      <div className="search__status" aria-live="polite">
        {nothingSet ? null : answeredNow ? statusLine(search.hits.length, full) : search.answered ? 'Searching…' : null}
      </div>

      {nothingSet ? (
        <EmptyState icon={<Search size={22} />} title="Type to search the whole workspace." />
      ) : answeredNow && order.length === 0 && !search.error ? (
        <EmptyState icon={<Search size={22} />} title="No matches." />
      ) : null}

      <div
        id={listId}
        role="listbox"
        aria-label="Search results"
        className={search.searching ? 'search__results search__results--stale' : 'search__results'}
        hidden={nothingSet || order.length === 0}
      >
        {nothingSet
          ? null
          : groups.map((group) => (
              <div key={group.kind} role="group" aria-labelledby={`${listId}-${group.kind}`} className="search__group">
                <div id={`${listId}-${group.kind}`} className="search__group-head" role="presentation">
                  <span>{group.label}</span>
                  <span className="search__group-count">{group.hits.length}</span>
                </div>
                {group.hits.map((hit) => {
                  const at = flat++;
                  return (
                    <HitRow
                      key={`${hit.kind}:${hit.id}`}
                      id={optionId(at)}
                      hit={hit}
                      kindText={group.label}
                      levelLabel={levelLabel(hit.classification)}
                      projectName={hit.projectId ? (projectNames.get(hit.projectId) ?? null) : null}
                      highlighted={at === index}
                      now={now}
                      onPoint={() => {
                        if (at !== index) setHighlight({ hits: order, index: at });
                      }}
                      onOpen={() => {
                        setHighlight({ hits: order, index: at });
                        open(hit);
                        box.current?.focus();
                      }}
                    />
                  );
                })}
              </div>
            ))}
      </div>

      {!nothingSet && answeredNow && full && (search.answered?.limit ?? 0) < MORE_LIMIT ? (
        <div className="search__more">
          <Button variant="quiet" onClick={() => setLimit(MORE_LIMIT)}>
            Show up to {MORE_LIMIT.toLocaleString('en-AU')} matches
          </Button>
        </div>
      ) : null}
      {footer ? footer({ text }) : null}
    </div>
  );
}

function statusLine(count: number, full: boolean): string {
  if (count === 0) return '';
  if (full) return `Showing the newest ${count.toLocaleString('en-AU')} matches — type more or choose kinds to narrow them.`;
  return count === 1 ? '1 match' : `${count.toLocaleString('en-AU')} matches`;
}

function HitRow({
  id,
  hit,
  kindText,
  levelLabel,
  projectName,
  highlighted,
  now,
  onPoint,
  onOpen,
}: {
  id: string;
  hit: SearchHit;
  kindText: string;
  levelLabel: string;
  projectName: string | null;
  highlighted: boolean;
  now: number;
  onPoint: () => void;
  onOpen: () => void;
}) {
  const opens = hitTarget(hit, hasScreen) !== null;
  const restricted = hit.classification === 'HIGHLY_RESTRICTED';
  const title = hit.title.trim() || 'Untitled';
  const where = hit.kind === 'PROJECT' ? null : hit.projectId ? (projectName ?? 'Project not listed') : 'No project';
  return (
    <div
      id={id}
      role="option"
      aria-selected={highlighted}
      aria-disabled={opens ? undefined : true}
      aria-label={`${kindText}: ${title}${where ? `, ${where}` : ''}`}
      data-testid="search-hit"
      data-kind={hit.kind}
      className={['search-hit', highlighted ? 'search-hit--active' : '', restricted ? 'search-hit--restricted' : '', opens ? '' : 'search-hit--inert']
        .filter(Boolean)
        .join(' ')}
      title={opens ? undefined : 'No screen in this build opens this record yet.'}
      onMouseMove={onPoint}
      onClick={onOpen}
    >
      <div className="search-hit__main">
        <span className="search-hit__title">{title}</span>
        {hit.subtitle ? <span className="search-hit__subtitle">{hit.subtitle}</span> : null}
      </div>
      <span className={where && !projectName ? 'search-hit__project search-hit__project--none' : 'search-hit__project'} title={where ?? undefined}>
        {where ?? ''}
      </span>
      <span className="search-hit__class">
        {restricted ? (
          <Badge tone="danger">{levelLabel}</Badge>
        ) : (
          <span className="search-hit__level">{levelLabel}</span>
        )}
      </span>
      <span className="search-hit__time" title={hit.updatedAt}>
        {relativeTime(hit.updatedAt, now)}
      </span>
    </div>
  );
}
