import type { AppSettings, ThemeSetting } from '../../bridge';

export type PageTheme = 'light' | 'dark';

export const PREFERS_DARK_QUERY = '(prefers-color-scheme: dark)';

/**
 * Where the theme setting is mirrored for public/theme-boot.js, which sets
 * the theme before the first paint of the next start, long before the
 * settings arrive from the core.
 */
export const THEME_STORAGE_KEY = 'halvern.theme';

/** Dark for the dark setting, or for system when the operating system prefers dark; light otherwise. */
export function resolveTheme(theme: ThemeSetting | undefined, prefersDark: boolean): PageTheme {
  if (theme === 'dark') return 'dark';
  if (theme === 'system' && prefersDark) return 'dark';
  return 'light';
}

interface SettingsSource {
  getSnapshot(): { settings: AppSettings | null };
  subscribe(listener: () => void): () => void;
}

/**
 * Keeps `<html data-theme>` in step with the appearance setting and, while
 * the setting is `system`, with the operating system's preference, and
 * mirrors the setting into localStorage for the next start. Until the first
 * settings document arrives the page keeps the theme public/theme-boot.js
 * set. Returns a function that stops following.
 */
export function startThemeSync(source: SettingsSource, win: Window): () => void {
  const media = typeof win.matchMedia === 'function' ? win.matchMedia(PREFERS_DARK_QUERY) : null;

  const apply = () => {
    const settings = source.getSnapshot().settings;
    if (!settings) return;
    const choice = settings.appearance.theme;
    const theme = resolveTheme(choice, media?.matches ?? false);
    const root = win.document.documentElement;
    if (root.dataset.theme !== theme) root.dataset.theme = theme;
    mirrorChoice(win, choice);
  };

  // The OS preference is listened to all the time; it only matters while the
  // setting is `system`, and apply() reads the setting afresh on each change.
  media?.addEventListener('change', apply);
  const unsubscribe = source.subscribe(apply);
  apply();
  return () => {
    unsubscribe();
    media?.removeEventListener('change', apply);
  };
}

function mirrorChoice(win: Window, choice: ThemeSetting): void {
  try {
    if (win.localStorage.getItem(THEME_STORAGE_KEY) !== choice) win.localStorage.setItem(THEME_STORAGE_KEY, choice);
  } catch {
    // Storage switched off or full: the next start shows the default theme
    // until the settings arrive, which is all that is lost.
  }
}
