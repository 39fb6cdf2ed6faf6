import { describe, expect, test } from 'vitest';
import { platformKind, relativeTime } from './format';

describe('device formatting', () => {
  test('each platform gets the icon of its kind of machine', () => {
    const cases: Array<[string, string]> = [
      ['browser', 'browser'],
      ['ios', 'tablet'],
      ['Android', 'tablet'],
      ['windows', 'laptop'],
      ['macos', 'laptop'],
      ['linux', 'laptop'],
      ['freebsd', 'device'],
    ];
    for (const [platform, kind] of cases) expect(platformKind(platform), platform).toBe(kind);
  });

  test('a device that never synced says so; others say how long ago', () => {
    const now = Date.parse('2026-12-13T12:00:00Z');
    expect(relativeTime(null, now)).toBe('Never');
    expect(relativeTime('2026-12-13T11:59:30Z', now)).toBe('just now');
    expect(relativeTime('2026-12-13T09:00:00Z', now)).toBe('3 h ago');
    expect(relativeTime('2026-12-10T12:00:00Z', now)).toBe('3 d ago');
  });
});
