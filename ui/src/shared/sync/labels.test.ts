import { describe, expect, it } from 'vitest';
import { offlineQueuedText, operationsInFlight, syncButtonLabel, type QueueCounts } from './labels';

const counts = (PENDING: number, SYNCING: number, FAILED: number, CONFLICT: number): QueueCounts => ({ PENDING, SYNCING, FAILED, CONFLICT });

describe('the sync texts of the shell', () => {
  it.each([
    { name: 'nothing queued', running: false, counts: counts(0, 0, 0, 0), button: 'Up to date', banner: '', badge: 0 },
    { name: 'one new change', running: false, counts: counts(1, 0, 0, 0), button: '1 change queued', banner: ' 1 operation queued.', badge: 1 },
    // Failed and conflicting changes are still queued for the person, but nothing is on its way.
    { name: 'failed and conflicting only', running: false, counts: counts(0, 0, 2, 1), button: '3 changes queued', banner: '', badge: 0 },
    { name: 'a cycle running', running: true, counts: counts(2, 3, 1, 0), button: 'Syncing…', banner: ' 5 operations queued.', badge: 5 },
    { name: 'sending the last one', running: false, counts: counts(0, 1, 0, 0), button: 'Up to date', banner: ' 1 operation queued.', badge: 1 },
  ])('$name', ({ running, counts: queue, button, banner, badge }) => {
    expect(syncButtonLabel(running, queue)).toBe(button);
    expect(offlineQueuedText(queue)).toBe(banner);
    expect(operationsInFlight(queue)).toBe(badge);
  });
});
