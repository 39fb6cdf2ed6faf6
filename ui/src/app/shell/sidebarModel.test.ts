import { describe, expect, it } from 'vitest';
import { NO_INDUSTRY_PROFILE, type IndustryProfile } from '../../shared/industry';
import { ADMIN_ITEMS, NAV_SECTIONS, TOP_ITEMS } from './navigation';
import { isCurrent, readExpandedGroups, sidebarModel, workspaceLabel, writeExpandedGroups, type SidebarInput } from './sidebarModel';

const EVERY_SCREEN = new Set([...TOP_ITEMS, ...NAV_SECTIONS.flatMap((section) => section.entries), ...ADMIN_ITEMS].map((item) => item.path));

const input = (fields: Partial<SidebarInput>): SidebarInput => ({
  path: '/',
  screens: EVERY_SCREEN,
  profile: NO_INDUSTRY_PROFILE,
  permissions: new Set(),
  expanded: {},
  syncInFlight: 0,
  ...fields,
});

const labels = (fields: Partial<SidebarInput>) =>
  Object.fromEntries(sidebarModel(input(fields)).groups.map((group) => [group.heading, group.entries.map((entry) => entry.label)]));

describe('isCurrent', () => {
  it.each([
    ['/', '/', true],
    ['/', '/projects', false],
    ['/projects', '/projects', true],
    ['/projects', '/projects/p-17', true],
    ['/projects', '/projectsx', false],
    ['/quality', '/quality/itps', true],
    ['/commercial', '/commercial/claims', false],
    ['/commercial/claims', '/commercial/claims', true],
    ['/crm', '/crm/pipeline', false],
    ['/talent', '/talent-market', false],
  ])('%s for the screen %s: %s', (entryPath, currentPath, expected) => {
    expect(isCurrent(entryPath, currentPath)).toBe(expected);
  });
});

describe('which entries the sidebar shows', () => {
  it('shows only entries whose screen exists, and no group without one', () => {
    const model = sidebarModel(input({ screens: new Set(['/', '/diagnostics', '/settings', '/no-such-entry']) }));
    expect(model.top.map((entry) => entry.label)).toEqual(['Dashboard']);
    expect(model.groups.map((group) => [group.heading, group.entries.map((entry) => entry.label)])).toEqual([
      ['System', ['Diagnostics', 'Settings']],
    ]);
  });

  it.each([
    {
      name: 'the industry hides safety',
      profile: { hiddenModules: new Set(['safety']), terms: {} },
      heading: 'People & Safety',
      expected: ['Workforce', 'Workers', 'Timesheets', 'Payroll', 'Plant'],
    },
    {
      name: 'a hidden module empties its group',
      profile: { hiddenModules: new Set(['scheduling']), terms: {} },
      heading: 'Scheduling',
      expected: undefined,
    },
    {
      name: 'one module spread over a group hides all its runs',
      profile: { hiddenModules: new Set(['marketplace', 'network']), terms: {} },
      heading: 'Marketplace & Network',
      expected: ['Talent Pool', 'Requests', 'Matches', 'Groups', 'Shared Library'],
    },
    {
      name: 'industry words replace labels by terminology key',
      profile: { hiddenModules: new Set<string>(), terms: { projects: 'Jobs', workers: 'Crew' } },
      heading: 'People & Safety',
      expected: ['Workforce', 'Crew', 'Timesheets', 'Payroll', 'Plant', 'Safety', 'SWMS', 'Inductions', 'Toolbox', 'Observations', 'Incidents', 'Compliance'],
    },
  ] as Array<{ name: string; profile: IndustryProfile; heading: string; expected: string[] | undefined }>)('$name', ({ profile, heading, expected }) => {
    expect(labels({ profile })[heading]).toEqual(expected);
  });

  it('keeps the twelve groups in order with Administration after them', () => {
    expect(Object.keys(labels({ permissions: new Set(['CAN_DELETE']) }))).toEqual([
      'Jobs',
      'Clients & Sales',
      'Scheduling',
      'People & Safety',
      'Quality',
      'Estimating',
      'Procurement',
      'Contracts & Accounts',
      'Marketing & Storefronts',
      'Marketplace & Network',
      'Comms & AI',
      'Insights & Industry',
      'System',
      'Administration',
    ]);
    expect(labels({})['Jobs']?.[0]).toBe('Projects');
  });

  it.each([
    { held: [], expected: ['Classification Rules'] },
    { held: ['CAN_DELETE', 'audit:read'], expected: ['Classification Rules', 'Audit Review', 'Deleted Items'] },
    {
      held: ['CAN_MANAGE_DEVICES', 'CAN_RESOLVE_CONFLICTS', 'org:manage', 'CAN_EXPORT', 'audit:read', 'CAN_MANAGE_TRUST', 'CAN_DELETE'],
      expected: ['Device Registry', 'Conflict Center', 'Data Governance', 'Offline Policies', 'Classification Rules', 'Project Safe', 'Audit Review', 'Access Grants', 'Deleted Items'],
    },
  ])('Administration lists what [$held] may open', ({ held, expected }) => {
    expect(labels({ permissions: new Set(held) })['Administration']).toEqual(expected);
    // Without the screens there is nothing to list, whatever the session holds.
    expect(labels({ permissions: new Set(held), screens: new Set(['/']) })['Administration']).toBeUndefined();
  });
});

describe('which groups are open and which entry is current', () => {
  const state = (fields: Partial<SidebarInput>) =>
    Object.fromEntries(
      sidebarModel(input({ permissions: new Set(['CAN_DELETE']), ...fields })).groups.map((group) => [
        group.heading,
        [group.expanded, group.pinned, group.entries.filter((entry) => entry.current).map((entry) => entry.label)],
      ]),
    );

  it('opens the group of the current screen, follows the stored choice for the others, and starts closed', () => {
    const model = state({ path: '/quality/itps', expanded: { Jobs: true, Quality: false, System: false } });
    expect(model['Quality']).toEqual([true, true, ['Quality', 'ITPs']]);
    expect(model['Jobs']).toEqual([true, false, []]);
    expect(model['System']).toEqual([false, false, []]);
    expect(model['Estimating']).toEqual([false, false, []]);
    expect(model['Administration']).toEqual([false, false, []]);
  });

  it('opens Administration on any /admin address and highlights a landing page only on its own path', () => {
    expect(state({ path: '/admin/deleted' })['Administration']).toEqual([true, true, ['Deleted Items']]);
    expect(state({ path: '/admin/nothing-here' })['Administration']).toEqual([true, true, []]);
    expect(state({ path: '/commercial/claims' })['Contracts & Accounts']).toEqual([true, true, ['Claims']]);
    expect(state({ path: '/commercial' })['Contracts & Accounts']).toEqual([true, true, ['Commercial']]);
    expect(sidebarModel(input({ path: '/search' })).top.map((entry) => entry.current)).toEqual([false, true]);
  });
});

describe('the Sync Center count', () => {
  it.each([
    { inFlight: 0, expected: undefined },
    { inFlight: 4, expected: 4 },
  ])('shows $inFlight operations on their way as $expected, on that entry only', ({ inFlight, expected }) => {
    const entries = sidebarModel(input({ syncInFlight: inFlight })).groups.flatMap((group) => group.entries);
    expect(entries.find((entry) => entry.path === '/sync')?.badge).toBe(expected);
    expect(entries.filter((entry) => entry.badge !== undefined).length).toBe(expected === undefined ? 0 : 1);
  });
});

describe('the stored open/closed choices', () => {
  const storage = (value: string | null) => ({ getItem: () => value });
  it.each([
    { stored: null, expected: {} },
    { stored: '{"Jobs":true,"Quality":false}', expected: { Jobs: true, Quality: false } },
    { stored: '{"Jobs":"yes","Quality":true,"System":1}', expected: { Quality: true } },
    { stored: 'not json', expected: {} },
    { stored: '[true]', expected: {} },
    { stored: 'null', expected: {} },
    { stored: '42', expected: {} },
  ])('$stored reads as $expected', ({ stored, expected }) => {
    expect(readExpandedGroups(storage(stored))).toEqual(expected);
  });

  it('reads a storage that refuses access as empty, and a refused write loses nothing but the choice', () => {
    const refusing = {
      getItem: () => {
        throw new DOMException('denied', 'SecurityError');
      },
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError');
      },
    };
    expect(readExpandedGroups(refusing)).toEqual({});
    expect(readExpandedGroups(null)).toEqual({});
    expect(() => writeExpandedGroups(refusing, { Jobs: true })).not.toThrow();
  });
});

describe('workspaceLabel', () => {
  it.each([
    ['the demo says so', { isDemo: true, companyName: 'Acme', organizationName: 'Org', userName: 'Sam' }, 'Demo workspace'],
    ['the business set up here first', { isDemo: false, companyName: 'Acme Builders', organizationName: 'Org', userName: 'Sam' }, 'Acme Builders'],
    ['then the session organisation', { isDemo: false, companyName: '  ', organizationName: 'Tenant Co', userName: 'Sam' }, 'Tenant Co'],
    ['then the person', { isDemo: false, companyName: '', organizationName: '', userName: 'Sam Ng' }, 'Sam Ng'],
    ['never a made-up product name', { isDemo: false, companyName: null, organizationName: undefined, userName: '' }, 'Your workspace'],
  ])('%s', (_what, input, expected) => {
    expect(workspaceLabel(input)).toBe(expected);
  });
});
