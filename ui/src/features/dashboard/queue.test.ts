import { describe, expect, it } from 'vitest';
import { ageBadge, firstName, lastSyncAt, relativeTime, syncQueueDetail } from './queue';

describe('the waiting-on-me list', () => {
  it.each([
    [0, 'today', 'neutral'],
    [0.9, 'today', 'neutral'],
    [-3, 'today', 'neutral'],
    [1, '1d', 'neutral'],
    [2, '2d', 'warning'],
    [6, '6d', 'warning'],
    [7, '7d', 'danger'],
    [40, '40d', 'danger'],
  ])('an item %s days old shows %s in the %s tone', (days, text, tone) => {
    expect(ageBadge(days)).toEqual({ text, tone });
  });

  it('greets by first name', () => {
    expect([firstName('Dana Whitlock'), firstName('  Priya  '), firstName(''), firstName(undefined)]).toEqual([
      'Dana',
      'Priya',
      'there',
      'there',
    ]);
  });
});

describe('the sync summary', () => {
  const now = Date.parse('2026-12-13T12:00:00.000Z');
  it.each([
    ['2026-12-13T11:59:30.000Z', 'just now'],
    ['2026-12-13T12:00:05.000Z', 'just now'],
    ['2026-12-13T11:55:00.000Z', '5 min ago'],
    ['2026-12-13T09:00:00.000Z', '3 h ago'],
    ['2026-12-11T12:00:00.000Z', '2 d ago'],
    ['not a time', 'unknown'],
  ])('%s is %s', (iso, text) => {
    expect(relativeTime(iso, now)).toBe(text);
  });

  it('takes the newest line that moved data as the last sync, and says what holds the queue', () => {
    const line = (status: string, createdAt: string) => ({ status, createdAt });
    expect(lastSyncAt([])).toBeNull();
    expect(lastSyncAt([line('FAILED', '2026-12-13T11:00:00.000Z')])).toBeNull();
    expect(
      lastSyncAt([
        line('COMPLETE', '2026-12-13T09:00:00.000Z'),
        line('FAILED', '2026-12-13T11:00:00.000Z'),
        line('RECEIVED', '2026-12-13T10:00:00.000Z'),
      ]),
    ).toBe('2026-12-13T10:00:00.000Z');
    expect(syncQueueDetail({ FAILED: 0, CONFLICT: 0 }, true)).toBe('waiting to push');
    expect(syncQueueDetail({ FAILED: 2, CONFLICT: 1 }, false)).toBe('2 failed · 1 conflict · held offline');
  });
});
