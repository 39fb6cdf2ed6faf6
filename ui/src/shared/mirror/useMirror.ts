import { useSyncExternalStore } from 'react';
import type { EventName } from '../../bridge';
import type { Mirror } from './mirror';

/** The mirror's current snapshot, re-rendering whenever the core publishes a new state. */
export function useMirror<K extends EventName, S>(mirror: Mirror<K, S>): S {
  return useSyncExternalStore(mirror.subscribe, mirror.getSnapshot);
}
