import { useEffect } from 'react';
import type { UpdateState } from '../../bridge';
import { createLogger } from '../../logging';
import { keepStarting, useMirror } from '../mirror';
import { updateStore } from './store';

const log = createLogger('updater');

/** The current update state (null until the core has answered), re-rendering on every change. */
export function useUpdateState(): UpdateState | null {
  useEffect(
    () =>
      keepStarting(updateStore, (error, attempt) => {
        if (attempt === 0) log.warn('Could not read the update state', { error: String(error) });
      }),
    [],
  );
  return useMirror(updateStore);
}
