import { invoke, listen, type AppSettings, type SettingsSection, type SettingsState } from '../../bridge';
import { createLogger } from '../../logging';

/** The event the core sends with {settings, loaded} whenever the settings change. */
export const SETTINGS_STATE_EVENT = 'settings://state';

export interface SettingsSnapshot {
  /** Null until the core has answered for the first time. */
  settings: AppSettings | null;
  loaded: boolean;
}

/**
 * A change to one section. Number fields also take text, so that an entry
 * that is not a number reaches the core as typed and gets its fallback.
 */
export type SettingsPatch<S extends SettingsSection> = {
  [K in keyof AppSettings[S]]?: AppSettings[S][K] extends number ? number | string : AppSettings[S][K];
};

/** The core's settings commands and event, as the store needs them. */
export interface SettingsBridge {
  get(): Promise<SettingsState>;
  setSection(section: SettingsSection, patch: Record<string, unknown>): Promise<AppSettings>;
  resetToDefaults(): Promise<AppSettings>;
  onState(handler: (payload: unknown) => void): () => void;
}

const log = createLogger('settings');

function isSettingsState(value: unknown): value is SettingsState {
  if (typeof value !== 'object' || value === null) return false;
  const state = value as Record<string, unknown>;
  return typeof state.settings === 'object' && state.settings !== null && typeof state.loaded === 'boolean';
}

function isSettingsDocument(value: unknown): value is AppSettings {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The page's copy of the core's settings state. The core validates,
 * normalises and stores; the store only shows what the core last said, from
 * the answer to a change or from the state event.
 *
 * Changes are sent one at a time in the order they were made. In browser
 * mode every call travels on its own connection, so two quick changes sent
 * together could reach the core in the wrong order and the older one would
 * win; waiting for each answer keeps the core's order the person's order.
 */
export class SettingsStore {
  private snapshot: SettingsSnapshot = { settings: null, loaded: false };
  private readonly listeners = new Set<() => void>();
  private queue: Promise<unknown> = Promise.resolve();
  private started: Promise<SettingsSnapshot> | null = null;
  private stateEventSeen = false;

  constructor(private readonly bridge: SettingsBridge) {}

  readonly getSnapshot = (): SettingsSnapshot => this.snapshot;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /**
   * Starts following the core's settings: listens for the state event, then
   * asks for the current state. Runs once; later calls return the same
   * result, unless the first read failed.
   */
  start(): Promise<SettingsSnapshot> {
    if (!this.started) {
      // Listening first means no change made while the first answer travels is missed.
      const stopListening = this.bridge.onState((payload) => this.takeStateEvent(payload));
      this.started = this.bridge.get().then(
        (state) => {
          if (!isSettingsState(state)) {
            throw new Error('The host answered settings.get without a settings document');
          }
          // A state event that arrived meanwhile is at least as new as this answer.
          if (!this.stateEventSeen) this.publish(state.settings, state.loaded);
          return this.snapshot;
        },
        (error: unknown) => {
          stopListening();
          // Forgotten, so that a retried start-up asks again.
          this.started = null;
          throw error;
        },
      );
    }
    return this.started;
  }

  /** Sends one section's change; resolves with the document the core stored. */
  readonly setSection = <S extends SettingsSection>(section: S, patch: SettingsPatch<S>): Promise<AppSettings> =>
    this.enqueue(() => this.bridge.setSection(section, patch as Record<string, unknown>));

  readonly resetToDefaults = (): Promise<AppSettings> => this.enqueue(() => this.bridge.resetToDefaults());

  private enqueue(call: () => Promise<AppSettings>): Promise<AppSettings> {
    const run = this.queue.then(call).then((settings) => {
      if (!isSettingsDocument(settings)) {
        throw new Error('The host answered a settings change without the settings document');
      }
      this.publish(settings, this.snapshot.loaded);
      return settings;
    });
    // A refused change must not stop the ones queued behind it.
    this.queue = run.catch(() => undefined);
    return run;
  }

  private takeStateEvent(payload: unknown): void {
    if (!isSettingsState(payload)) {
      log.warn('Ignored a settings state event without a settings document');
      return;
    }
    this.stateEventSeen = true;
    this.publish(payload.settings, payload.loaded);
  }

  private publish(settings: AppSettings, loaded: boolean): void {
    this.snapshot = { settings, loaded };
    for (const listener of [...this.listeners]) listener();
  }
}

/** The page's one settings store, talking to the core through the bridge. */
export const settingsStore = new SettingsStore({
  get: () => invoke('settings.get'),
  setSection: (section, patch) => invoke('settings.setSection', { section, patch }),
  resetToDefaults: () => invoke('settings.resetToDefaults'),
  onState: (handler) => listen(SETTINGS_STATE_EVENT, handler),
});
