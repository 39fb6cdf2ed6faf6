import { describe, expect, it } from 'vitest';
import type { AppSettings, ThemeSetting } from '../../bridge';
import { PREFERS_DARK_QUERY, resolveTheme, startThemeSync } from './theme';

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

/** A window with just a root element and a colour-scheme media query whose answer the test flips. */
function fakeWindow(prefersDark: boolean) {
  const listeners = new Set<() => void>();
  const media = {
    matches: prefersDark,
    addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
  };
  const root = { dataset: {} as Record<string, string> };
  const win = {
    document: { documentElement: root },
    matchMedia: (query: string) => {
      expect(query).toBe(PREFERS_DARK_QUERY);
      return media;
    },
  } as unknown as Window;
  const setOsDark = (dark: boolean) => {
    media.matches = dark;
    for (const listener of [...listeners]) listener();
  };
  return { win, root, setOsDark, listeners };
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
