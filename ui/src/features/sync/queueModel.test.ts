import { describe, expect, it } from 'vitest';
import { attemptsText, counters, eventTone, relativeWords, retryAction, syncNowButton, tabStatuses } from './queueModel';

describe('the sync centre figures', () => {
  it('counts SYNCING items as queued and names the transport', () => {
    const counts = { PENDING: 3, SYNCING: 2, COMPLETE: 7, FAILED: 1, CONFLICT: 4 };
    expect(counters(counts, 'platform').map((c) => [c.label, c.value])).toEqual([
      ['Queued', '5'],
      ['Synced', '7'],
      ['Failed', '1'],
      ['Conflicts', '4'],
      ['Transport', 'Platform'],
    ]);
    expect(counters(counts, 'local-echo')[4]?.value).toBe('Echo');
  });

  it.each([
    ['all', []],
    ['queued', ['PENDING', 'SYNCING']],
    ['completed', ['COMPLETE']],
    ['failed', ['FAILED']],
    ['conflicts', ['CONFLICT']],
  ] as const)('the %s tab shows %j', (tab, statuses) => {
    expect(tabStatuses(tab)).toEqual(statuses);
  });

  it.each([
    { name: 'online and idle', network: { isOnline: true, isPlatformReachable: true }, running: false, disabled: false, label: 'Sync now', title: 'Drain the queue now' },
    { name: 'a cycle running', network: { isOnline: true, isPlatformReachable: true }, running: true, disabled: true, label: 'Syncing…', title: 'Drain the queue now' },
    { name: 'network down', network: { isOnline: false, isPlatformReachable: null }, running: false, disabled: true, label: 'Sync now', title: 'Offline — queue is held' },
    { name: 'platform unreachable on a live network', network: { isOnline: true, isPlatformReachable: false }, running: false, disabled: true, label: 'Sync now', title: 'Offline — queue is held' },
    { name: 'reachability not yet known', network: { isOnline: true, isPlatformReachable: null }, running: false, disabled: false, label: 'Sync now', title: 'Drain the queue now' },
  ])('Sync now: $name', ({ network, running, disabled, label, title }) => {
    expect(syncNowButton(network, running)).toEqual({ disabled, label, title });
  });

  it('words attempts, retries and history dots', () => {
    expect([0, 1, 2].map(attemptsText)).toEqual([null, '1 attempt', '2 attempts']);
    expect(retryAction({ attempts: 4 }).label).toBe('Retry');
    expect(retryAction({ attempts: 5 }).label).toBe('Retry with fresh attempts');
    expect(retryAction({ attempts: 5 }).title).toMatch(/fresh set of 5 attempts/);
    expect(['COMPLETE', 'FAILED', 'CONFLICT', 'RESOLVED', 'RECEIVED'].map(eventTone)).toEqual(['ok', 'danger', 'warning', 'info', null]);
  });

  it.each([
    [null, 'Never'],
    ['2026-03-02T09:59:40Z', 'less than a minute ago'],
    ['2026-03-02T09:55:00Z', '5 minutes ago'],
    ['2026-03-02T09:59:00Z', '1 minute ago'],
    ['2026-03-02T07:00:00Z', 'about 3 hours ago'],
    ['2026-02-28T10:00:00Z', '2 days ago'],
    ['2025-12-02T10:00:00Z', '3 months ago'],
    ['2026-03-02T10:10:00Z', 'in 10 minutes'],
    ['2026-03-02T10:00:03Z', 'less than a minute ago'],
  ])('%s is %s', (iso, words) => {
    expect(relativeWords(iso, Date.parse('2026-03-02T10:00:00Z'))).toBe(words);
  });
});
