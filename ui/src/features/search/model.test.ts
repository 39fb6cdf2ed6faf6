import { describe, expect, test } from 'vitest';
import type { SearchHit } from '../../bridge';
import { kindLabel, matchingKinds, SEARCH_KINDS } from './kinds';
import { LatestOnly, type Outcome } from './latest';
import { groupHits, hitTarget, isSearchShortcut, moveHighlight, searchRequest, shownOrder } from './model';

const hit = (kind: string, id: string, updatedAt: string, projectId: string | null = null): SearchHit =>
  ({ kind, id, title: id, subtitle: null, projectId, classification: 'STANDARD', updatedAt }) as SearchHit;

describe('the kind labels', () => {
  test('every kind has one button, in the order given, and a hit of an unlisted kind shows its raw kind', () => {
    const kinds = SEARCH_KINDS.map(([kind]) => kind);
    expect(kinds).toHaveLength(148);
    expect(new Set(kinds).size).toBe(148);
    expect(kinds.slice(0, 6)).toEqual(['PROJECT', 'DOCUMENT', 'PHOTO', 'DIARY_ENTRY', 'RFI', 'NOTE']);
    expect(kinds.at(-1)).toBe('INDUSTRY_PLAYBOOK');
    expect([kindLabel('DIARY_ENTRY'), kindLabel('PRACTICAL_COMPLETION'), kindLabel('HOUSE_LAND_PACKAGE')]).toEqual(['Diary', 'PC', 'House & Land']);
    expect(kindLabel('INVOICE')).toBe('INVOICE');
  });

  test.each([
    ['', 148],
    ['  ', 148],
    ['defect', 1],
    ['AVAIL', 2],
    ['hold point', 1],
    ['diary_entry', 1],
    ['zzz', 0],
  ])('the kinds filter %j keeps %i buttons', (filter, count) => {
    expect(matchingKinds(filter)).toHaveLength(count);
  });
});

describe('the search request', () => {
  test.each([
    [{ text: '', kinds: [], classification: '' }, null],
    [{ text: '   ', kinds: [], classification: '' }, null],
    [{ text: ' slab ', kinds: [], classification: '' }, { q: 'slab', limit: 200 }],
    [{ text: '', kinds: ['DEFECT'], classification: '' }, { q: '', types: ['DEFECT'], limit: 200 }],
    [{ text: '', kinds: [], classification: 'HIGHLY_RESTRICTED' }, { q: '', classification: 'HIGHLY_RESTRICTED', limit: 200 }],
  ] as const)('%j asks %j', (input, expected) => {
    expect(searchRequest({ ...input, kinds: [...input.kinds], limit: 200 })).toEqual(expected);
  });
});

describe('the results', () => {
  test('are grouped by kind, the group with the newest hit first, newest first within a group', () => {
    const groups = groupHits([
      hit('TASK', 't-old', '2026-01-01T00:00:00Z'),
      hit('DEFECT', 'd-new', '2026-03-01T00:00:00Z'),
      hit('TASK', 't-new', '2026-02-01T00:00:00Z'),
      hit('DEFECT', 'd-tie-a', '2026-01-15T00:00:00Z'),
      hit('DEFECT', 'd-tie-b', '2026-01-15T00:00:00Z'),
      hit('INVOICE', 'i', '2025-12-01T00:00:00Z'),
    ]);
    expect(groups.map((group) => [group.label, group.hits.map((h) => h.id)])).toEqual([
      ['Defect', ['d-new', 'd-tie-a', 'd-tie-b']],
      ['Task', ['t-new', 't-old']],
      ['INVOICE', ['i']],
    ]);
    expect(shownOrder(groups).map((h) => h.id)).toEqual(['d-new', 'd-tie-a', 'd-tie-b', 't-new', 't-old', 'i']);
  });
});

describe('the keyboard', () => {
  test.each([
    // [current, key, count, expected]
    [-1, 'ArrowDown', 5, 0],
    [0, 'ArrowDown', 5, 1],
    [4, 'ArrowDown', 5, 4],
    [-1, 'ArrowUp', 5, 0],
    [3, 'ArrowUp', 5, 2],
    [0, 'ArrowUp', 5, 0],
    [-1, 'PageDown', 25, 9],
    [2, 'PageDown', 25, 12],
    [20, 'PageDown', 25, 24],
    [12, 'PageUp', 25, 2],
    [3, 'PageUp', 25, 0],
    // The list shrank under the highlight: the keys bring it back inside.
    [9, 'ArrowDown', 3, 2],
    [9, 'ArrowUp', 3, 1],
    [2, 'ArrowDown', 0, -1],
    [2, 'Home', 5, null],
    [2, 'End', 5, null],
    [2, 'a', 5, null],
  ] as const)('from %i, %s over %i rows goes to %j', (current, key, count, expected) => {
    expect(moveHighlight(current, key, count)).toBe(expected);
  });
});

describe('the shortcut', () => {
  const press = (key: string, code: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) =>
    isSearchShortcut({ key, code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

  test('is Ctrl+K or Cmd+K, also on a keyboard without a Latin K, and nothing else', () => {
    expect(press('k', 'KeyK', { ctrlKey: true })).toBe(true);
    expect(press('K', 'KeyK', { ctrlKey: true })).toBe(true);
    expect(press('k', 'KeyK', { metaKey: true })).toBe(true);
    expect(press('л', 'KeyK', { ctrlKey: true })).toBe(true);
    // On a Dvorak keyboard the K place types t: Ctrl+T is not the search.
    expect(press('t', 'KeyK', { ctrlKey: true })).toBe(false);
    expect(press('k', 'KeyK')).toBe(false);
    expect(press('k', 'KeyK', { ctrlKey: true, shiftKey: true })).toBe(false);
    expect(press('k', 'KeyK', { ctrlKey: true, altKey: true })).toBe(false);
    expect(press('j', 'KeyJ', { ctrlKey: true })).toBe(false);
  });
});

describe('where a hit opens', () => {
  const screens = (...paths: string[]) => (path: string) => paths.some((pattern) => new RegExp(`^${pattern}$`).test(path.split('?')[0] ?? ''));
  const all = screens('/tasks', '/notes', '/projects', '/projects/[^/]+');

  test.each([
    ['a project, its workspace', hit('PROJECT', 'p 1', ''), all, { kind: 'screen', path: '/projects/p%201' }],
    ['a project without workspace screen, the project list', hit('PROJECT', 'p1', ''), screens('/projects'), { kind: 'screen', path: '/projects' }],
    ['a task, its screen', hit('TASK', 't1', '', 'p1'), all, { kind: 'record', screen: '/tasks' }],
    ['a note, its screen', hit('NOTE', 'n1', '', null), all, { kind: 'record', screen: '/notes' }],
    ['a defect without screen, its project', hit('DEFECT', 'd1', '', 'p1'), all, { kind: 'screen', path: '/projects/p1' }],
    ['a defect without project, the project list', hit('DEFECT', 'd1', '', null), all, { kind: 'screen', path: '/projects' }],
    ['an unknown kind, its project', hit('TOTALLY_NEW', 'x', '', 'p1'), all, { kind: 'screen', path: '/projects/p1' }],
    ['a task with no screen at all, nowhere', hit('TASK', 't1', '', 'p1'), screens(), null],
    ['a kind named like an object member, not a screen', hit('constructor', 'x', '', null), screens('/tasks'), null],
  ])('%s', (_name, target, hasScreen, expected) => {
    expect(hitTarget(target, hasScreen)).toEqual(expected);
  });
});

describe('requests one at a time', () => {
  /** A request that answers when the test says so. */
  function harness() {
    const calls: Array<{ request: string; resolve: (value: string) => void; reject: (error: Error) => void }> = [];
    const reports: Array<[string, Outcome<string>]> = [];
    const runner = new LatestOnly<string, string>(
      (request) =>
        new Promise<string>((resolve, reject) => {
          calls.push({ request, resolve, reject });
        }),
      (request) => request,
      (request, outcome) => reports.push([request, outcome]),
    );
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    return { calls, reports, runner, settle };
  }

  test('while one runs, only the newest waits, and only the newest answer is reported', async () => {
    const { calls, reports, runner, settle } = harness();
    runner.submit('s');
    runner.submit('sl');
    runner.submit('sla');
    runner.submit('slab');
    expect(calls.map((call) => call.request)).toEqual(['s']);
    calls[0]?.resolve('answer s');
    await settle();
    // The stale answer is dropped; the newest waiting request runs next.
    expect(reports).toEqual([]);
    expect(calls.map((call) => call.request)).toEqual(['s', 'slab']);
    expect(runner.busy).toBe(true);
    calls[1]?.resolve('answer slab');
    await settle();
    expect(reports).toEqual([['slab', { ok: true, value: 'answer slab' }]]);
    expect(runner.busy).toBe(false);
  });

  test('asking again for the running request waits for its answer; a failure is reported; cancel drops everything', async () => {
    const { calls, reports, runner, settle } = harness();
    runner.submit('a');
    runner.submit('ab');
    runner.submit('a');
    calls[0]?.reject(new Error('core refused'));
    await settle();
    expect(calls).toHaveLength(1);
    expect(reports).toHaveLength(1);
    expect(reports[0]?.[1]).toMatchObject({ ok: false, error: new Error('core refused') });

    runner.submit('b');
    runner.submit('bc');
    runner.cancel();
    calls[1]?.resolve('answer b');
    await settle();
    expect(calls.map((call) => call.request)).toEqual(['a', 'b']);
    expect(reports).toHaveLength(1);
  });
});
