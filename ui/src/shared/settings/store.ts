import { invoke, listen, type AppSettings, type EventHandler, type SettingsSection, type SettingsState } from '../../bridge';
import { createMirror, type Mirror } from '../mirror/mirror';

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
  onState(handler: EventHandler): () => void;
}

function isSettingsState(value: unknown): value is SettingsState {
  if (typeof value !== 'object' || value === null) return false;
  const state = value as Record<string, unknown>;
  return isSettingsDocument(state.settings) && typeof state.loaded === 'boolean';
}

function isSettingsDocument(value: unknown): value is AppSettings {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export interface SettingsStore extends Mirror<typeof SETTINGS_STATE_EVENT, SettingsSnapshot> {
  /** Sends one section's change; resolves with the document the core stored. */
  setSection<S extends SettingsSection>(section: S, patch: SettingsPatch<S>): Promise<AppSettings>;
  resetToDefaults(): Promise<AppSettings>;
}

/**
 * The page's copy of the core's settings state. The core validates,
 * normalises and stores; the page only shows what the core last said, from
 * the answer to a change or from the state event.
 *
 * Changes are sent one at a time in the order they were made. In browser
 * mode every call travels on its own connection, so two quick changes sent
 * together could reach the core in the wrong order and the older one would
 * win; waiting for each answer keeps the core's order the person's order.
 */
export function createSettingsStore(bridge: SettingsBridge): SettingsStore {
  const mirror = createMirror({
    event: SETTINGS_STATE_EVENT,
    read: () => bridge.get(),
    readName: 'settings.get',
    isState: isSettingsState,
    stateName: 'a settings document',
    initial: { settings: null, loaded: false } as SettingsSnapshot,
    derive: (state): SettingsSnapshot => ({ settings: state.settings, loaded: state.loaded }),
    listen: (_event, handler) => bridge.onState(handler),
  });

  let queue: Promise<unknown> = Promise.resolve();
  const enqueue = (source: string, call: () => Promise<AppSettings>): Promise<AppSettings> => {
    const run = queue.then(call).then((settings) => {
      if (!isSettingsDocument(settings)) {
        throw new Error('The host answered a settings change without the settings document');
      }
      mirror.accept({ settings, loaded: mirror.getSnapshot().loaded }, source);
      return settings;
    });
    // A refused change must not stop the ones queued behind it.
    queue = run.catch(() => undefined);
    return run;
  };

  return {
    ...mirror,
    setSection: (section, patch) =>
      enqueue('settings.setSection', () => bridge.setSection(section, patch as Record<string, unknown>)),
    resetToDefaults: () => enqueue('settings.resetToDefaults', () => bridge.resetToDefaults()),
  };
}

/** The page's one settings store, talking to the core through the bridge. */
export const settingsStore = createSettingsStore({
  get: () => invoke('settings.get'),
  setSection: (section, patch) => invoke('settings.setSection', { section, patch }),
  resetToDefaults: () => invoke('settings.resetToDefaults'),
  onState: (handler) => listen(SETTINGS_STATE_EVENT, handler),
});
