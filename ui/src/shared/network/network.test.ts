import { afterEach, describe, expect, it, vi } from 'vitest';
import type { NetworkState } from '../../bridge';
import { networkStatus } from './status';
import { createNetworkStore, type NetworkBridge } from './store';

const state = (fields: Partial<NetworkState>): NetworkState => ({
  isOnline: true,
  isPlatformReachable: null,
  lastCheckedAt: null,
  latencyMs: null,
  checking: false,
  ...fields,
});

describe('networkStatus', () => {
  it.each([
    { name: 'before any probe', fields: {}, label: 'Online', title: 'Platform not checked yet' },
    {
      name: 'reachable',
      fields: { isPlatformReachable: true, latencyMs: 42, lastCheckedAt: '2026-03-20T12:00:00.000Z' },
      label: 'Online',
      title: 'Platform latency 42 ms',
    },
    {
      name: 'probe failed',
      fields: { isPlatformReachable: false },
      label: 'Platform unreachable',
      title: 'The platform did not answer its health check',
    },
    {
      name: 'probing again',
      fields: { isPlatformReachable: false, checking: true },
      label: 'Platform unreachable',
      title: 'The platform did not answer its health check · checking now',
    },
    // No network outranks everything the last probe said.
    { name: 'offline', fields: { isOnline: false, isPlatformReachable: true, latencyMs: 30 }, label: 'Offline', title: 'No network connection' },
  ])('$name', ({ fields, label, title }) => {
    expect(networkStatus(state(fields))).toMatchObject({ label, title });
  });

  it('says nothing before the core has answered', () => {
    expect(networkStatus(null)).toBeNull();
  });
});

describe('NetworkStore', () => {
  afterEach(() => vi.restoreAllMocks());

  function scripted() {
    let answer!: (value: NetworkState) => void;
    let emit: ((payload: unknown) => void) | null = null;
    const order: string[] = [];
    const bridge: NetworkBridge = {
      get: () => {
        order.push('get');
        return new Promise((resolve) => (answer = resolve));
      },
      probeNow: async () => state({ isPlatformReachable: true, latencyMs: 12 }),
      onState: (handler) => {
        order.push('listen');
        emit = handler;
        return () => (emit = null);
      },
    };
    return { bridge, order, answer: (value: NetworkState) => answer(value), emit: (payload: unknown) => emit?.(payload) };
  }

  it('listens before asking, lets a newer event win over the first answer, and ignores malformed events', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { bridge, order, answer, emit } = scripted();
    const store = createNetworkStore(bridge);
    const started = store.start();
    expect(store.start()).toBe(started);
    expect(order).toEqual(['listen', 'get']);

    emit(state({ isOnline: false, isPlatformReachable: false }));
    answer(state({ isPlatformReachable: true, latencyMs: 80 }));
    await started;
    expect(store.getSnapshot()).toEqual(state({ isOnline: false, isPlatformReachable: false }));

    for (const payload of [null, { isOnline: 'yes', checking: false }, { isOnline: true }]) emit(payload);
    expect(store.getSnapshot()?.isOnline).toBe(false);

    await store.probeNow();
    expect(store.getSnapshot()).toEqual(state({ isPlatformReachable: true, latencyMs: 12 }));
  });
});
