import { describe, expect, it } from 'vitest';
import type { UpdateState } from '../../bridge';
import { createUpdateStore, isUpdateState } from './store';
import { bannerText, progressText, updateStatusLine } from './texts';

const state = (fields: Partial<UpdateState>): UpdateState => ({
  status: 'idle',
  version: null,
  notes: null,
  error: null,
  latestVersion: null,
  progress: null,
  inHost: true,
  ...fields,
});

describe('update texts', () => {
  it.each([
    { fields: {}, line: 'You are up to date.' },
    { fields: { latestVersion: '1.0.9' }, line: 'Latest: v1.0.9' },
    { fields: { status: 'available', version: '1.1.0' }, line: 'v1.1.0 available' },
    { fields: { status: 'downloading', version: '1.1.0' }, line: 'Downloading update…' },
    { fields: { status: 'ready', version: '1.1.0' }, line: 'Restarting…' },
    { fields: { status: 'error', error: 'The package was signed with another key' }, line: 'Update check failed — The package was signed with another key' },
    { fields: { status: 'error' }, line: 'Update check failed — endpoint unreachable' },
  ] as { fields: Partial<UpdateState>; line: string }[])('$line', ({ fields, line }) => {
    expect(updateStatusLine(state(fields))).toBe(line);
  });

  it('words progress and cuts the notes at 120 characters', () => {
    expect(progressText({ receivedBytes: 4_500_000, totalBytes: 18_000_000 })).toBe('25% of 18.0 MB');
    expect(progressText({ receivedBytes: 1_200_000, totalBytes: null })).toBe('1.2 MB');
    expect(progressText(null)).toBeNull();
    const notes = 'n'.repeat(200);
    expect(bannerText(state({ version: '1.1.0', notes }))).toBe(`Halvern v1.1.0 is available. ${'n'.repeat(120)}`);
    expect(bannerText(state({ version: '1.1.0' }))).toBe('Halvern v1.1.0 is available.');
  });
});

describe('UpdateStore', () => {
  it('shows what the commands answer and ignores answers that are not a state', async () => {
    const offered = state({ status: 'available', version: '1.1.0' });
    const store = createUpdateStore({
      get: async () => state({}),
      check: async () => offered,
      install: async () => ({ status: 'nonsense' }) as unknown as UpdateState,
      dismiss: async () => state({}),
      onState: () => () => undefined,
    });
    await store.start();
    await store.check();
    expect(store.getSnapshot()).toEqual(offered);
    await store.install();
    expect(store.getSnapshot()).toEqual(offered);
    expect(isUpdateState({ ...offered, progress: { receivedBytes: 1, totalBytes: null } })).toBe(true);
  });
});
