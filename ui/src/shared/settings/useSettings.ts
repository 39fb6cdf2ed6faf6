import { useMirror } from '../mirror';
import { settingsStore, type SettingsSnapshot } from './store';

export interface UseSettings extends SettingsSnapshot {
  setSection: typeof settingsStore.setSection;
  resetToDefaults: typeof settingsStore.resetToDefaults;
}

/** The current settings, re-rendering whenever the core publishes a new document. */
export function useSettings(): UseSettings {
  const snapshot = useMirror(settingsStore);
  return {
    ...snapshot,
    setSection: settingsStore.setSection,
    resetToDefaults: settingsStore.resetToDefaults,
  };
}
