import { useEffect, useState } from 'react';
import { invoke, type SearchHit } from '../../bridge';
import { LatestOnly } from './latest';
import { requestKey, type SearchRequest } from './model';

export interface SearchState {
  /** The request the hits answer; null before the first answer or once nothing is searched. */
  answered: SearchRequest | null;
  hits: readonly SearchHit[];
  error: string | null;
  /** A newer request than the one answered is on its way. */
  searching: boolean;
}

const IDLE: SearchState = { answered: null, hits: [], error: null, searching: false };

type AnswerListener = (request: SearchRequest, hits: readonly SearchHit[]) => void;

/**
 * Runs `workspace.searchAll` for the request, one call at a time: a request
 * made while another runs replaces any that waited, and an answer that is no
 * longer the latest is dropped. The previous hits stay while a newer search
 * runs, so the list does not flicker empty between keys.
 */
export function useSearch(request: SearchRequest | null): SearchState & { onAnswer: (listener: AnswerListener) => () => void } {
  const key = request ? requestKey(request) : null;
  const [state, setState] = useState<SearchState & { key: string | null }>({ ...IDLE, key: null });
  const [listeners] = useState(() => new Set<AnswerListener>());
  const [runner] = useState(
    () =>
      new LatestOnly<SearchRequest, SearchHit[]>(
        (wanted) => invoke('workspace.searchAll', { ...wanted }),
        requestKey,
        (wanted, outcome) => {
          setState({
            key: requestKey(wanted),
            answered: wanted,
            hits: outcome.ok ? outcome.value : [],
            error: outcome.ok ? null : outcome.error instanceof Error ? outcome.error.message : String(outcome.error),
            searching: false,
          });
          if (outcome.ok) for (const listener of [...listeners]) listener(wanted, outcome.value);
        },
      ),
  );
  // Follows the answers as they come (the hits of each, when it did not fail); the returned function stops following.
  const [onAnswer] = useState(() => (listener: AnswerListener) => {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  });

  useEffect(() => {
    if (request) runner.submit(request);
    else runner.cancel();
    // The key names the request; a new object for the same search asks nothing new.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, runner]);

  useEffect(() => () => runner.cancel(), [runner]);

  if (!request) return { ...IDLE, onAnswer };
  return { answered: state.answered, hits: state.hits, error: state.error, searching: state.key !== key, onAnswer };
}
