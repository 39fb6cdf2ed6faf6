import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AppSettings, SettingsSection, SettingsState } from '../../bridge';
import { createSettingsStore, type SettingsBridge } from './store';

/** A settings document reduced to what these tests look at. */
function doc(autoSyncIntervalSec: number, theme: AppSettings['appearance']['theme'] = 'dark'): AppSettings {
  return { offline: { autoSyncIntervalSec }, appearance: { theme } } as AppSettings;
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * A stand-in for the core's settings commands whose answers the test gives
 * by hand, in any order, so the store's ordering can be observed.
 */
function scriptedBridge() {
  const calls: Array<{ name: string; section?: SettingsSection; patch?: Record<string, unknown>; answer: Deferred<AppSettings> }> = [];
  const get = deferred<SettingsState>();
  const order: string[] = [];
  let emit: ((payload: unknown) => void) | null = null;
  const bridge: SettingsBridge = {
    get: () => {
      order.push('get');
      return get.promise;
    },
    setSection: (section, patch) => {
      const answer = deferred<AppSettings>();
      calls.push({ name: 'setSection', section, patch, answer });
      return answer.promise;
    },
    resetToDefaults: () => {
      const answer = deferred<AppSettings>();
      calls.push({ name: 'resetToDefaults', answer });
      return answer.promise;
    },
    onState: (handler) => {
      order.push('listen');
      emit = handler;
      return () => {
        order.push('unlisten');
        emit = null;
      };
    },
  };
  return { bridge, calls, get, order, emit: (payload: unknown) => emit?.(payload) };
}

afterEach(() => {
  vi.restoreAllMocks();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('SettingsStore', () => {
  it('listens before asking, publishes the answer, and keeps a newer state event over an older answer', async () => {
    const first = scriptedBridge();
    const store = createSettingsStore(first.bridge);
    let notified = 0;
    store.subscribe(() => notified++);
    const started = store.start();
    expect(store.start()).toBe(started);
    expect(first.order).toEqual(['listen', 'get']);
    expect(store.getSnapshot()).toEqual({ settings: null, loaded: false });

    first.get.resolve({ settings: doc(60), loaded: true });
    await expect(started).resolves.toEqual({ settings: doc(60), loaded: true });
    expect(notified).toBe(1);

    first.emit({ settings: doc(90), loaded: true });
    expect(store.getSnapshot().settings).toEqual(doc(90));

    const second = scriptedBridge();
    const raced = createSettingsStore(second.bridge);
    const startedRaced = raced.start();
    second.emit({ settings: doc(120), loaded: true });
    second.get.resolve({ settings: doc(60), loaded: true });
    await startedRaced;
    expect(raced.getSnapshot().settings).toEqual(doc(120));
  });

  it('ignores a state event without a settings document', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { bridge, get, emit } = scriptedBridge();
    const store = createSettingsStore(bridge);
    const started = store.start();
    get.resolve({ settings: doc(60), loaded: true });
    await started;

    for (const payload of [null, 'x', { loaded: true }, { settings: null, loaded: true }, { settings: doc(5) }]) {
      emit(payload);
    }
    expect(store.getSnapshot()).toEqual({ settings: doc(60), loaded: true });
    expect(warn).toHaveBeenCalledTimes(5);
  });

  it('stops listening and fails start-up when the first read fails, and asks again when started again', async () => {
    const first = scriptedBridge();
    const store = createSettingsStore(first.bridge);
    const started = store.start();
    first.get.reject(new Error('settings: the stored document is not valid JSON'));
    await expect(started).rejects.toThrow('settings: the stored document is not valid JSON');
    expect(first.order).toEqual(['listen', 'get', 'unlisten']);

    // The scripted bridge answers the second read with the same failure.
    const again = store.start();
    expect(again).not.toBe(started);
    expect(first.order).toEqual(['listen', 'get', 'unlisten', 'listen', 'get']);
    await expect(again).rejects.toThrow('not valid JSON');
  });

  it('sends changes one at a time in order, publishes what the core stored, and goes on after a refusal', async () => {
    const { bridge, calls, get } = scriptedBridge();
    const store = createSettingsStore(bridge);
    const started = store.start();
    get.resolve({ settings: doc(60), loaded: true });
    await started;

    const first = store.setSection('offline', { autoSyncIntervalSec: 5 });
    const second = store.setSection('appearance', { theme: 'sepia' as 'light' });
    const third = store.resetToDefaults();
    await settle();
    // The second change waits until the core has answered the first.
    expect(calls.map((call) => call.name)).toEqual(['setSection']);
    expect(calls[0]!.patch).toEqual({ autoSyncIntervalSec: 5 });

    calls[0]!.answer.resolve(doc(15));
    await expect(first).resolves.toEqual(doc(15));
    expect(store.getSnapshot()).toEqual({ settings: doc(15), loaded: true });

    await settle();
    expect(calls.map((call) => call.name)).toEqual(['setSection', 'setSection']);
    calls[1]!.answer.reject(new Error('appearance.theme must be one of light, dark, system'));
    await expect(second).rejects.toThrow('appearance.theme must be one of light, dark, system');
    expect(store.getSnapshot().settings).toEqual(doc(15));

    await settle();
    expect(calls.map((call) => call.name)).toEqual(['setSection', 'setSection', 'resetToDefaults']);
    calls[2]!.answer.resolve(doc(60));
    await expect(third).resolves.toEqual(doc(60));
    expect(store.getSnapshot().settings).toEqual(doc(60));
  });

  it('rejects an answer that is not a settings document and keeps the state it had', async () => {
    const { bridge, calls, get } = scriptedBridge();
    const store = createSettingsStore(bridge);
    const started = store.start();
    get.resolve({ settings: doc(60), loaded: true });
    await started;

    const change = store.setSection('offline', { autoSyncIntervalSec: 30 });
    await settle();
    calls[0]!.answer.resolve(null as unknown as AppSettings);
    await expect(change).rejects.toThrow('without the settings document');
    expect(store.getSnapshot().settings).toEqual(doc(60));
  });
});
