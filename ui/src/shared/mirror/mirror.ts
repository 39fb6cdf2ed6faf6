import { listen as bridgeListen, type EventHandler, type EventMap, type EventName } from '../../bridge';
import { createLogger } from '../../logging';

/** What a mirror needs to follow one observable state of the core. */
export interface MirrorOptions<K extends EventName, S> {
  /** The event the core sends with the whole state whenever it changes. */
  event: K;
  /** Reads the current state, e.g. `() => invoke('network.state')`. */
  read: () => Promise<EventMap[K]>;
  /** What the read is called in messages ("settings.get"). */
  readName: string;
  /** Whether a payload really is the state; events and answers from outside are checked before they are shown. */
  isState: (value: unknown) => value is EventMap[K];
  /** What a valid state is called in messages ("a settings document"). */
  stateName: string;
  /** The snapshot before the core has answered. */
  initial: S;
  /** The snapshot shown for a state; called once per change, so derived objects stay the same between changes. */
  derive: (state: EventMap[K]) => S;
  /** Subscribes to the event; the bridge's `listen` unless a test stands in for it. */
  listen?: (event: K, handler: EventHandler) => () => void;
}

/** The page's copy of one observable state of the core, for `useSyncExternalStore`. */
export interface Mirror<K extends EventName, S> {
  /** The event the mirror follows. */
  readonly event: K;
  readonly getSnapshot: () => S;
  readonly subscribe: (listener: () => void) => () => void;
  /**
   * Starts following the core: listens for the event, then reads the state.
   * Runs once; later calls return the same promise. A failed read stops
   * listening and is forgotten, so that the next call reads again.
   */
  start(): Promise<S>;
  /** Shows a state the core answered a command with; false (and a log line) when the answer is not a state. */
  accept(value: unknown, source: string): boolean;
}

/**
 * Creates the mirror of one observable state. The core decides and
 * publishes every change as an event, in order; the mirror only shows what
 * the core last said. Listening starts before the first read, so no change
 * made while the answer travels is missed; and since in browser mode answers
 * and events travel on different connections, an event that arrives before
 * the first answer is at least as new as that answer, which is then dropped.
 */
export function createMirror<K extends EventName, S>(options: MirrorOptions<K, S>): Mirror<K, S> {
  const log = createLogger(options.event.split(':')[0] ?? options.event);
  const listen = options.listen ?? bridgeListen;
  const listeners = new Set<() => void>();
  let snapshot = options.initial;
  let started: Promise<S> | null = null;
  let eventSeen = false;

  const publish = (state: EventMap[K]) => {
    snapshot = options.derive(state);
    for (const listener of [...listeners]) listener();
  };

  const readNow = (): Promise<EventMap[K]> => {
    try {
      return options.read();
    } catch (error) {
      return Promise.reject(error);
    }
  };

  const takeEvent = (payload: unknown) => {
    if (!options.isState(payload)) {
      log.warn(`Ignored an event ${options.event} without ${options.stateName}`);
      return;
    }
    eventSeen = true;
    publish(payload);
  };

  return {
    event: options.event,
    getSnapshot: () => snapshot,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    start() {
      if (!started) {
        // Events seen before an earlier, failed read say nothing about this one:
        // between the two nobody listened.
        eventSeen = false;
        const stopListening = listen(options.event, takeEvent);
        const reading = readNow().then((state) => {
          if (!options.isState(state)) {
            throw new Error(`The host answered ${options.readName} without ${options.stateName}`);
          }
          if (!eventSeen) publish(state);
          return snapshot;
        });
        started = reading;
        reading.catch(() => {
          stopListening();
          if (started === reading) started = null;
        });
      }
      return started;
    },
    accept(value, source) {
      if (!options.isState(value)) {
        log.warn(`Ignored an answer of ${source} without ${options.stateName}`);
        return false;
      }
      publish(value);
      return true;
    },
  };
}

/** Waits before each new attempt of a failed first read: from one second, doubling, to at most half a minute. */
export const RETRY_DELAYS_MS: readonly number[] = [1000, 2000, 4000, 8000, 16000, 30000];

/**
 * Starts the mirror and, while the returned function has not been called,
 * reads again after each failed attempt, waiting a little longer every time.
 * For states a screen shows on its own (the network pill); start-up reads the
 * states it depends on itself and offers its own retry.
 */
export function keepStarting<K extends EventName, S>(
  mirror: Mirror<K, S>,
  onFailure: (error: unknown, attempt: number) => void,
  delaysMs: readonly number[] = RETRY_DELAYS_MS,
): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const attempt = (count: number) => {
    mirror.start().catch((error: unknown) => {
      if (stopped) return;
      onFailure(error, count);
      const delay = delaysMs[Math.min(count, delaysMs.length - 1)] ?? 1000;
      timer = setTimeout(() => attempt(count + 1), delay);
    });
  };
  attempt(0);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
