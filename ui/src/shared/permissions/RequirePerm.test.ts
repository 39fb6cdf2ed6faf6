import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { decide, RequirePermView } from './RequirePerm';
import type { Permission } from '../../bridge';
import { pageAccess, pagePath, PagePermissionsStore, type PagePermissions, type PagePermissionsSnapshot } from './pagePermissions';

/** A few rows of the core's PAGE_PERMISSIONS table. */
const TABLE: PagePermissions = {
  settings: 'CAN_MANAGE_TRUST',
  'admin/devices': 'CAN_MANAGE_DEVICES',
  'admin/audit': 'CAN_MANAGE_TRUST',
  reports: 'CAN_VIEW_REPORTS',
};

describe('pageAccess', () => {
  it.each([
    { path: 'settings', held: ['CAN_MANAGE_TRUST'], expected: { allowed: true } },
    { path: 'settings', held: ['CAN_VIEW', 'CAN_MANAGE_DEVICES'], expected: { allowed: false, permission: 'CAN_MANAGE_TRUST' } },
    { path: '#/admin/devices/', held: [], expected: { allowed: false, permission: 'CAN_MANAGE_DEVICES' } },
    { path: '/admin/devices?focus=d1', held: ['CAN_MANAGE_DEVICES'], expected: { allowed: true } },
    // A path without an entry is open to every signed-in user, even one holding nothing.
    { path: 'commercial/claims', held: [], expected: { allowed: true } },
    { path: 'admin', held: [], expected: { allowed: true } },
    // Keys of Object.prototype are not entries of the table.
    { path: 'constructor', held: [], expected: { allowed: true } },
  ])('$path with [$held]', ({ path, held, expected }) => {
    expect(pageAccess(path, TABLE, new Set(held))).toEqual(expected);
  });

  it('reduces every spelling of a route to its path', () => {
    expect(['#/admin/audit', '/admin/audit/', 'admin/audit', '#admin/audit?x=1'].map(pagePath)).toEqual(
      Array(4).fill('admin/audit'),
    );
  });
});

describe('RequirePerm', () => {
  const screen = createElement('h1', null, 'Settings');
  // The key each screen declares, in agreement with the core's table.
  const declared = (path: string) => (TABLE[pagePath(path)] as Permission | undefined) ?? null;
  const render = (held: string[], path = 'settings', signedIn = true) =>
    renderToStaticMarkup(
      createElement(
        RequirePermView,
        { access: decide(path, declared(path), { status: 'ready', pagePermissions: TABLE }, new Set(held), signedIn) },
        screen,
      ),
    );

  it('shows the screen to a holder of the key and the card to anyone else, deciding again when the set changes', () => {
    expect(render(['CAN_MANAGE_TRUST'])).toBe('<h1>Settings</h1>');
    const card = render(['CAN_MANAGE_DEVICES']);
    expect(card).not.toContain('<h1>Settings</h1>');
    expect(card).toContain('<svg');
    expect(card).toContain('Insufficient permissions');
    expect(card).toContain('This page requires <code>CAN_MANAGE_TRUST</code>.');
    // An admin whose device turns restricted loses the key, and the same route closes.
    expect(render(['CAN_MANAGE_TRUST'], 'admin/audit')).toBe('<h1>Settings</h1>');
    expect(render([], 'admin/audit')).toContain('<code>CAN_MANAGE_TRUST</code>');
  });

  it('asks a signed-out person to sign in and come back, instead of naming a key', () => {
    const prompt = render([], 'settings', false);
    expect(prompt).toContain('Sign in to continue');
    expect(prompt).toContain('href="#/sign-in?next=%2Fsettings"');
    expect(prompt).not.toContain('CAN_MANAGE_TRUST');
    expect(render([], '#/admin/devices/', false)).toContain('href="#/sign-in?next=%2Fadmin%2Fdevices"');
    // A route open to everyone stays open; the prompt is only for a closed one.
    expect(render([], 'commercial/claims', false)).toBe('<h1>Settings</h1>');
  });

  it('shows nothing until the table is known, and an error when it cannot be read, except for a screen declared open', () => {
    const show = (declaredKey: Permission | null, table: PagePermissionsSnapshot) =>
      renderToStaticMarkup(createElement(RequirePermView, { access: decide('settings', declaredKey, table, new Set(), true) }, screen));
    expect(show('CAN_MANAGE_TRUST', { status: 'loading' })).toBe('');
    const failed = show('CAN_MANAGE_TRUST', { status: 'failed', message: 'core unreachable' });
    expect(failed).toContain('core unreachable');
    expect(failed).not.toContain('Settings');
    expect(show(null, { status: 'loading' })).toBe('<h1>Settings</h1>');
    expect(show(null, { status: 'failed', message: 'core unreachable' })).toBe('<h1>Settings</h1>');
  });

  it.each([
    { path: 'settings', declaredKey: 'CAN_VIEW' as const, says: 'declares CAN_VIEW, but the core requires CAN_MANAGE_TRUST' },
    { path: 'reports', declaredKey: null, says: 'declares no permission, but the core requires CAN_VIEW_REPORTS' },
    { path: 'commercial/claims', declaredKey: 'CAN_EDIT' as const, says: 'declares CAN_EDIT, but the core requires none' },
  ])('keeps $path closed when its declared key disagrees with the core', ({ path, declaredKey, says }) => {
    const access = decide(path, declaredKey, { status: 'ready', pagePermissions: TABLE }, new Set(['CAN_VIEW', 'CAN_EDIT', 'CAN_MANAGE_TRUST', 'CAN_VIEW_REPORTS']), true);
    expect(access).toEqual({ failed: `the screen at /${path} ${says}` });
  });
});

describe('PagePermissionsStore', () => {
  it('reads the catalogue once for every gate, and again after a failed read', async () => {
    let calls = 0;
    let fail = true;
    const store = new PagePermissionsStore(async () => {
      calls++;
      if (fail) throw new Error('core unreachable');
      return { pagePermissions: { ...TABLE } };
    });
    await Promise.all([store.load(), store.load()]);
    expect(calls).toBe(1);
    expect(store.getSnapshot()).toEqual({ status: 'failed', message: 'core unreachable' });

    fail = false;
    let notified = 0;
    store.subscribe(() => notified++);
    await Promise.all([store.load(), store.load()]);
    await store.load();
    expect(calls).toBe(2);
    expect(notified).toBe(1);
    expect(store.getSnapshot()).toEqual({ status: 'ready', pagePermissions: TABLE });
  });
});
