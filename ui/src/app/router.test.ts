import { lazy } from 'react';
import { describe, expect, it } from 'vitest';
import type { Permission } from '../bridge';
import type { RouteEntry } from '../shared/routes';
import pagePermissions from './pagePermissions.fixture.json';
import { resolveRoute } from './router';
import { buildRouteTable, ROUTE_TABLE } from './routes';
import { ADMIN_ITEMS, NAV_SECTIONS, TOP_ITEMS } from './shell/navigation';

const screen = lazy(() => Promise.resolve({ default: () => null }));
const entry = (path: string, permission: Permission | null = null): RouteEntry => ({ path, title: path, permission, screen });

describe('resolveRoute', () => {
  const table = buildRouteTable({
    a: { routes: [entry('/'), entry('/settings'), entry('/projects'), entry('/projects/:projectId'), entry('/projects/new')] },
  });
  it.each([
    ['', '/', {}],
    ['#', '/', {}],
    ['#/', '/', {}],
    ['#/settings', '/settings', {}],
    ['#/settings/', '/settings', {}],
    ['#settings', '/settings', {}],
    ['#/settings?tab=sync', '/settings', {}],
    ['#/projects/p-17', '/projects/:projectId', { projectId: 'p-17' }],
    ['#/projects/a%20b', '/projects/:projectId', { projectId: 'a b' }],
    // A fixed path wins over a pattern that also matches it.
    ['#/projects/new', '/projects/new', {}],
    ['#/settingsx', null, null],
    ['#/projects/p-17/extra', null, null],
    ['#/projects/%E0%A4%A', null, null],
  ])('%s resolves to %s %j', (hash, path, params) => {
    const route = resolveRoute(hash, table);
    expect(route?.entry.path ?? null).toBe(path);
    expect(route?.params ?? null).toEqual(params);
  });
});

describe('the route table the features contribute', () => {
  // The same files the shell collects, found the same way: a new feature
  // folder's routes are checked here without an edit to this file.
  const contributed = import.meta.glob<{ routes: readonly RouteEntry[] }>('../features/*/routes.ts', { eager: true });
  const declared = Object.values(contributed).flatMap((module) => module.routes.map((route) => route.path));

  it('holds every route the feature folders declare, and the shell\'s own screens', () => {
    expect([...ROUTE_TABLE.byPath.keys()].sort()).toEqual([...declared].sort());
    for (const path of ['/', '/sign-in', '/settings', '/sync', '/diagnostics']) expect(ROUTE_TABLE.byPath.has(path), path).toBe(true);
  });

  it('puts each screen at a path the sidebar or the sign-in flow knows', () => {
    const known = new Set([...TOP_ITEMS, ...NAV_SECTIONS.flatMap((section) => section.entries), ...ADMIN_ITEMS].map((item) => item.path));
    // A path with ":name" segments opens from a listed screen: the fixed part before them is one.
    const fixedStart = (path: string) => {
      const segments = path.split('/');
      return segments.slice(0, segments.findIndex((segment) => segment.startsWith(':'))).join('/') || '/';
    };
    const isKnown = (path: string) => known.has(path) || (path.includes('/:') && known.has(fixedStart(path)));
    expect([...ROUTE_TABLE.byPath.keys()].filter((path) => !isKnown(path))).toEqual(['/sign-in']);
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

  it('refuses two screens on one path and a folder without its routes', () => {
    expect(() => buildRouteTable({ a: { routes: [entry('/a')] }, b: { routes: [entry('/a')] } })).toThrow('Two screens claim the route /a');
    expect(() => buildRouteTable({ 'features/x/routes.ts': {} })).toThrow('features/x/routes.ts does not export its routes as "routes"');
  });
});

describe('links to screens', () => {
  it('are links only where the route table has a screen, whatever the caller spells', async () => {
    const { screenHref } = await import('../shared/routes');
    const present = [...ROUTE_TABLE.byPath.keys()].find((path) => path !== '/' && !path.includes(':'));
    if (!present) throw new Error('the route table has no fixed screen');
    expect(screenHref(present)).toBe(`#${present}`);
    expect(screenHref(present.slice(1))).toBe(`#${present}`);
    // Every link the core's waiting-on-me list gives is either a real screen or plain text.
    for (const link of ['/commercial/claims', '/schedule/delays', '/procurement/orders', '/defects', '/timesheets']) {
      expect(screenHref(link)).toBe(resolveRoute(`#${link}`) ? `#${link}` : null);
    }
    expect(screenHref('/no-such-screen')).toBeNull();
  });
});
