export { parseNumberEntry, sameList, storedNote, textToTypes, typesToText, type EntryKind } from './entries';
export { SETTINGS_STATE_EVENT, createSettingsStore, settingsStore, type SettingsStore, type SettingsBridge, type SettingsPatch, type SettingsSnapshot } from './store';
export { resolveTheme, startThemeSync, type PageTheme } from './theme';
export { useSettings, type UseSettings } from './useSettings';
