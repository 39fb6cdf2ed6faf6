export { parseNumberEntry, sameList, storedNote, textToTypes, typesToText, type EntryKind } from './entries';
export { SETTINGS_STATE_EVENT, SettingsStore, settingsStore, type SettingsBridge, type SettingsPatch, type SettingsSnapshot } from './store';
export { resolveTheme, startThemeSync, type PageTheme } from './theme';
export { useSettings, type UseSettings } from './useSettings';
