import { invoke, listen, type EventHandler, type UpdateState } from '../../bridge';
import { createLogger } from '../../logging';
import { createMirror, type Mirror } from '../mirror';

/** The event the core sends with the whole update state whenever it changes. */
export const UPDATE_STATE_EVENT = 'updates://state';

/** The core's update commands and event, as the store needs them. */
export interface UpdateBridge {
  get(): Promise<UpdateState>;
  check(): Promise<UpdateState>;
  install(): Promise<UpdateState>;
  dismiss(): Promise<UpdateState>;
  onState(handler: EventHandler): () => void;
}

const log = createLogger('updater');
const STATUSES: ReadonlySet<string> = new Set(['idle', 'checking', 'available', 'downloading', 'ready', 'error']);

export function isUpdateState(value: unknown): value is UpdateState {
  if (typeof value !== 'object' || value === null) return false;
  const state = value as Record<string, unknown>;
  const text = (field: unknown) => field === null || typeof field === 'string';
  return (
    typeof state.status === 'string' &&
    STATUSES.has(state.status) &&
    text(state.version) &&
    text(state.notes) &&
    text(state.error) &&
    text(state.latestVersion) &&
    (state.progress === null || typeof state.progress === 'object') &&
    typeof state.inHost === 'boolean'
  );
}

export interface UpdateStore extends Mirror<typeof UPDATE_STATE_EVENT, UpdateState | null> {
  check(): Promise<void>;
  install(): Promise<void>;
  dismiss(): Promise<void>;
}

/**
 * The page's copy of the core's update state (null until the core has
 * answered). Failures end in the state's `error`, which the control shows;
 * a refused call (outside the window) is logged.
 */
export function createUpdateStore(bridge: UpdateBridge): UpdateStore {
  const mirror = createMirror({
    event: UPDATE_STATE_EVENT,
    read: () => bridge.get(),
    readName: 'updates.state',
    isState: isUpdateState,
    stateName: 'an update state',
    initial: null as UpdateState | null,
    derive: (state): UpdateState | null => state,
    listen: (_event, handler) => bridge.onState(handler),
  });
  const run = async (name: string, call: () => Promise<UpdateState>) => {
    try {
      mirror.accept(await call(), name);
    } catch (error) {
      log.warn(`${name} was refused`, { error: String(error) });
    }
  };
  return {
    ...mirror,
    check: () => run('updates.check', bridge.check),
    install: () => run('updates.install', bridge.install),
    dismiss: () => run('updates.dismiss', bridge.dismiss),
  };
}

/** The page's one update store. */
export const updateStore = createUpdateStore({
  get: () => invoke('updates.state'),
  check: () => invoke('updates.check'),
  install: () => invoke('updates.install'),
  dismiss: () => invoke('updates.dismiss'),
  onState: (handler) => listen(UPDATE_STATE_EVENT, handler),
});
