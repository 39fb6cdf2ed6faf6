import type { AppSettings, ThemeSetting } from '../../bridge';

export type PageTheme = 'light' | 'dark';

export const PREFERS_DARK_QUERY = '(prefers-color-scheme: dark)';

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
 * the setting is `system`, with the operating system's preference. Nothing is
 * set before the first settings document arrives, so the style sheet's own
 * default holds during start-up. Returns a function that stops following.
 */
export function startThemeSync(source: SettingsSource, win: Window): () => void {
  const media = typeof win.matchMedia === 'function' ? win.matchMedia(PREFERS_DARK_QUERY) : null;

  const apply = () => {
    const settings = source.getSnapshot().settings;
    if (!settings) return;
    const theme = resolveTheme(settings.appearance.theme, media?.matches ?? false);
    const root = win.document.documentElement;
    if (root.dataset.theme !== theme) root.dataset.theme = theme;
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
