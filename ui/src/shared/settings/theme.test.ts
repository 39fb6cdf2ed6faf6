import { readFileSync } from 'node:fs';
import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';
import type { AppSettings, ThemeSetting } from '../../bridge';
import { PREFERS_DARK_QUERY, resolveTheme, startThemeSync, THEME_STORAGE_KEY } from './theme';

describe('resolveTheme', () => {
  it.each<[ThemeSetting, boolean, 'light' | 'dark']>([
    ['dark', false, 'dark'],
    ['dark', true, 'dark'],
    ['light', false, 'light'],
    ['light', true, 'light'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
  ])('%s with the OS preferring dark = %s is %s', (theme, prefersDark, page) => {
    expect(resolveTheme(theme, prefersDark)).toBe(page);
  });

  it('falls back to light for a value it does not know', () => {
    expect(resolveTheme('sepia' as ThemeSetting, true)).toBe('light');
  });
});

/** Web storage over a map; `broken` makes every call throw, as a browser with storage switched off does. */
function fakeStorage(entries: Record<string, string> = {}, broken = false) {
  const map = new Map(Object.entries(entries));
  const check = () => {
    if (broken) throw new Error('SecurityError: storage is disabled');
  };
  return {
    map,
    getItem: (key: string) => (check(), map.get(key) ?? null),
    setItem: (key: string, value: string) => (check(), void map.set(key, value)),
  };
}

/** A window with just a root element, storage and a colour-scheme media query whose answer the test flips. */
function fakeWindow(prefersDark: boolean, storage = fakeStorage()) {
  const listeners = new Set<() => void>();
  const media = {
    matches: prefersDark,
    addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
  };
  const root = { dataset: {} as Record<string, string> };
  const win = {
    document: { documentElement: root },
    localStorage: storage,
    matchMedia: (query: string) => {
      expect(query).toBe(PREFERS_DARK_QUERY);
      return media;
    },
  } as unknown as Window;
  const setOsDark = (dark: boolean) => {
    media.matches = dark;
    for (const listener of [...listeners]) listener();
  };
  return { win, root, setOsDark, listeners, storage };
}

function fakeSource(theme: ThemeSetting | null) {
  let settings = theme ? ({ appearance: { theme } } as AppSettings) : null;
  const listeners = new Set<() => void>();
  return {
    getSnapshot: () => ({ settings }),
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setTheme(next: ThemeSetting) {
      settings = { appearance: { theme: next } } as AppSettings;
      for (const listener of [...listeners]) listener();
    },
  };
}

describe('startThemeSync', () => {
  it('leaves the page alone until settings arrive, then follows every change of the setting', () => {
    const { win, root } = fakeWindow(true);
    const source = fakeSource(null);
    startThemeSync(source, win);
    expect(root.dataset.theme).toBeUndefined();

    source.setTheme('dark');
    expect(root.dataset.theme).toBe('dark');
    source.setTheme('light');
    expect(root.dataset.theme).toBe('light');
    source.setTheme('system');
    expect(root.dataset.theme).toBe('dark');
  });

  it('follows the operating system only while the setting is system', () => {
    const { win, root, setOsDark } = fakeWindow(false);
    const source = fakeSource('system');
    startThemeSync(source, win);
    expect(root.dataset.theme).toBe('light');

    setOsDark(true);
    expect(root.dataset.theme).toBe('dark');
    setOsDark(false);
    expect(root.dataset.theme).toBe('light');

    source.setTheme('dark');
    setOsDark(false);
    expect(root.dataset.theme).toBe('dark');
  });

  it('mirrors the setting itself, not the resolved theme, for the next start', () => {
    const { win, storage } = fakeWindow(true);
    const source = fakeSource(null);
    startThemeSync(source, win);
    expect(storage.map.size).toBe(0);

    source.setTheme('system');
    expect(storage.map.get(THEME_STORAGE_KEY)).toBe('system');
    source.setTheme('light');
    expect(storage.map.get(THEME_STORAGE_KEY)).toBe('light');
  });

  it('still applies the theme when storage is switched off', () => {
    const { win, root } = fakeWindow(false, fakeStorage({}, true));
    startThemeSync(fakeSource('dark'), win);
    expect(root.dataset.theme).toBe('dark');
  });

  it('stops listening to the settings and the OS when stopped', () => {
    const { win, root, setOsDark, listeners } = fakeWindow(false);
    const source = fakeSource('system');
    const stop = startThemeSync(source, win);
    stop();

    setOsDark(true);
    source.setTheme('dark');
    expect(root.dataset.theme).toBe('light');
    expect(listeners.size).toBe(0);
  });
});

describe('the theme script that runs before the first paint', () => {
  const script = readFileSync(new URL('../../../public/theme-boot.js', import.meta.url), 'utf8');

  /** Runs public/theme-boot.js as the browser would, against a page with the given storage and OS preference. */
  function boot(storage: ReturnType<typeof fakeStorage>, prefersDark: boolean): string | undefined {
    const attributes: Record<string, string> = {};
    const window = {
      localStorage: storage,
      matchMedia: (query: string) => ({ matches: query === PREFERS_DARK_QUERY && prefersDark }),
    };
    const document = { documentElement: { setAttribute: (name: string, value: string) => (attributes[name] = value) } };
    runInNewContext(script, { window, document });
    return attributes['data-theme'];
  }

  it.each<[string | null, boolean, string]>([
    // Nothing stored yet: the settings' default theme, dark.
    [null, false, 'dark'],
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    // Anything else in storage is not a choice the page wrote.
    ['sepia', false, 'dark'],
  ])('stored %j with the OS preferring dark = %s gives %s', (stored, prefersDark, theme) => {
    const storage = fakeStorage(stored === null ? {} : { [THEME_STORAGE_KEY]: stored });
    expect(boot(storage, prefersDark)).toBe(theme);
  });

  it('reads what the theme sync wrote', () => {
    const storage = fakeStorage();
    const { win } = fakeWindow(false, storage);
    startThemeSync(fakeSource('light'), win);
    expect(boot(storage, true)).toBe('light');
  });

  it('falls back to the default theme when storage is switched off', () => {
    expect(boot(fakeStorage({}, true), false)).toBe('dark');
  });
});
