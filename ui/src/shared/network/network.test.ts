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
    { name: 'no network outranks the last probe', fields: { isOnline: false, isPlatformReachable: true, latencyMs: 30 }, demo: false, label: 'Offline', tone: 'danger', up: false },
    { name: 'no network in a demo session', fields: { isOnline: false }, demo: true, label: 'Offline', tone: 'danger', up: false },
    { name: 'a demo session works locally', fields: { isPlatformReachable: true, latencyMs: 30 }, demo: true, label: 'Local mode', tone: 'warning', up: true },
    { name: 'reachable with a latency', fields: { isPlatformReachable: true, latencyMs: 42 }, demo: false, label: 'Online · 42ms', tone: 'ok', up: true },
    { name: 'reachable without a latency', fields: { isPlatformReachable: true }, demo: false, label: 'Online', tone: 'ok', up: true },
    { name: 'not probed yet', fields: {}, demo: false, label: 'Online', tone: 'neutral', up: false },
    { name: 'probe failed', fields: { isPlatformReachable: false, latencyMs: 42 }, demo: false, label: 'Platform unreachable', tone: 'warning', up: false },
  ])('$name: $label', ({ fields, demo, label, tone, up }) => {
    expect(networkStatus(state(fields), demo)).toMatchObject({ label, tone, platformUp: up });
  });

  it('says nothing before the core has answered, and tells when a probe runs', () => {
    expect(networkStatus(null, false)).toBeNull();
    expect(networkStatus(state({ isPlatformReachable: false, checking: true }), false)?.title).toBe(
      'The platform did not answer its health check · checking now',
    );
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
