import { describe, expect, it } from 'vitest';
import { resolveRoute } from './router';

describe('resolveRoute', () => {
  it.each([
    ['', 'home'],
    ['#', 'home'],
    ['#/', 'home'],
    ['#/settings', 'settings'],
    ['#/settings/', 'settings'],
    ['#settings', 'settings'],
    ['#/settings?tab=sync', 'settings'],
    ['#/sign-in', 'sign-in'],
    ['#/settingsx', 'not-found'],
    ['#/projects/abc', 'not-found'],
  ])('%s resolves to %s', (hash, route) => {
    expect(resolveRoute(hash)).toBe(route);
  });
});
