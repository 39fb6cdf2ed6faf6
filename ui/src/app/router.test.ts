import { lazy } from 'react';
import { describe, expect, it } from 'vitest';
import type { Permission } from '../bridge';
import type { RouteEntry } from '../shared/routes';
import pagePermissions from './pagePermissions.fixture.json';
import { resolveRoute } from './router';
import { buildRouteTable, ROUTE_TABLE } from './routes';

describe('resolveRoute', () => {
  it.each([
    ['', '/'],
    ['#', '/'],
    ['#/', '/'],
    ['#/settings', '/settings'],
    ['#/settings/', '/settings'],
    ['#settings', '/settings'],
    ['#/settings?tab=sync', '/settings'],
    ['#/sign-in', '/sign-in'],
    ['#/settingsx', null],
    ['#/projects/abc', null],
  ])('%s resolves to %s', (hash, path) => {
    expect(resolveRoute(hash)?.path ?? null).toBe(path);
  });
});

describe('the route table the features contribute', () => {
  it('holds every feature screen and a navigation ordered by group and entry', () => {
    expect([...ROUTE_TABLE.byPath.keys()].sort()).toEqual(['/', '/settings', '/sign-in']);
    expect(ROUTE_TABLE.nav.map((group) => [group.name, group.entries.map((entry) => entry.nav.label)])).toEqual([
      ['Workspace', ['Home', 'Settings']],
    ]);
  });

  // The table the core serves as permissions.catalogue; the end-to-end suite
  // checks that this copy still matches the running core.
  it.each([...ROUTE_TABLE.byPath.values()].map((route) => ({ path: route.path, permission: route.permission })))(
    '$path declares the permission the core requires for it',
    ({ path, permission }) => {
      const table: Record<string, string | null> = pagePermissions;
      expect(permission).toBe(table[path.replace(/^\//, '')] ?? null);
    },
  );

  it('orders groups by their first entry and refuses two screens on one path', () => {
    const screen = lazy(() => Promise.resolve({ default: () => null }));
    const entry = (path: string, group: string, order: number, permission: Permission | null = null): RouteEntry => ({
      path,
      title: path,
      nav: { group, label: path, order },
      permission,
      screen,
    });
    const table = buildRouteTable({
      a: { routes: [entry('/b', 'Admin', 50), entry('/a', 'Work', 20)] },
      b: { routes: [entry('/c', 'Work', 10), { ...entry('/hidden', 'Work', 0), nav: null }] },
    });
    expect(table.nav.map((group) => [group.name, group.entries.map((e) => e.path)])).toEqual([
      ['Work', ['/c', '/a']],
      ['Admin', ['/b']],
    ]);
    expect(table.byPath.has('/hidden')).toBe(true);
    expect(() => buildRouteTable({ a: { routes: [entry('/a', 'Work', 1)] }, b: { routes: [entry('/a', 'Admin', 2)] } })).toThrow(
      'Two screens claim the route /a',
    );
    expect(() => buildRouteTable({ 'features/x/routes.ts': {} })).toThrow('features/x/routes.ts does not export its routes as "routes"');
  });
});
