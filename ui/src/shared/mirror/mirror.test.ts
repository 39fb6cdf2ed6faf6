import { afterEach, describe, expect, it, vi } from 'vitest';
import type { NetworkState } from '../../bridge';
import { createMirror, keepStarting } from './mirror';

const online = (isOnline: boolean): NetworkState => ({
  isOnline,
  isPlatformReachable: null,
  lastCheckedAt: null,
  latencyMs: null,
  checking: false,
});

const isState = (value: unknown): value is NetworkState =>
  typeof value === 'object' && value !== null && typeof (value as NetworkState).isOnline === 'boolean';

/** A mirror over a read whose answers the test gives one at a time. */
function scripted() {
  const reads: Array<{ resolve(value: NetworkState): void; reject(error: unknown): void }> = [];
  const listening: string[] = [];
  let emit: ((payload: unknown) => void) | null = null;
  const mirror = createMirror({
    event: 'network://state',
    read: () => new Promise<NetworkState>((resolve, reject) => reads.push({ resolve, reject })),
    readName: 'network.state',
    isState,
    stateName: 'a network state',
    initial: null as NetworkState | null,
    derive: (state): NetworkState | null => state,
    listen: (event, handler) => {
      listening.push(event);
      emit = handler;
      return () => {
        listening.push(`stop ${event}`);
        emit = null;
      };
    },
  });
  return { mirror, reads, listening, emit: (payload: unknown) => emit?.(payload) };
}

describe('createMirror', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('refuses an answer that is no state, forgets the failed read and reads again on the next start', async () => {
    const { mirror, reads, listening } = scripted();
    const first = mirror.start();
    reads[0]!.resolve({ isOnline: 'yes' } as unknown as NetworkState);
    await expect(first).rejects.toThrow('The host answered network.state without a network state');
    expect(listening).toEqual(['network://state', 'stop network://state']);

    const second = mirror.start();
    expect(second).not.toBe(first);
    reads[1]!.resolve(online(true));
    await expect(second).resolves.toEqual(online(true));
    expect(mirror.start()).toBe(second);
  });

  it('lets the answer of a retried read count even when an event came during the failed one', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { mirror, reads, emit } = scripted();
    const first = mirror.start();
    emit(online(false));
    reads[0]!.reject(new Error('host busy'));
    await expect(first).rejects.toThrow('host busy');

    // Nobody listened between the two reads, so the second answer is the newest state.
    const second = mirror.start();
    reads[1]!.resolve(online(true));
    await expect(second).resolves.toEqual(online(true));
    expect(mirror.getSnapshot()).toEqual(online(true));
  });

  it('keeps reading after failures with growing pauses until a read succeeds, and stops when asked', async () => {
    vi.useFakeTimers();
    const { mirror, reads } = scripted();
    const failures: number[] = [];
    const stop = keepStarting(mirror, (_error, attempt) => failures.push(attempt), [100, 400]);

    reads[0]!.reject(new Error('host busy'));
    await vi.advanceTimersByTimeAsync(99);
    expect(reads).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads).toHaveLength(2);
    reads[1]!.reject(new Error('host busy'));
    await vi.advanceTimersByTimeAsync(400);
    expect(reads).toHaveLength(3);
    reads[2]!.resolve(online(false));
    await vi.advanceTimersByTimeAsync(1000);
    expect(failures).toEqual([0, 1]);
    expect(mirror.getSnapshot()).toEqual(online(false));
    expect(reads).toHaveLength(3);
    stop();

    // Stopped while a retry waits: no further read.
    const other = scripted();
    const stopOther = keepStarting(other.mirror, () => {}, [100]);
    other.reads[0]!.reject(new Error('host busy'));
    await vi.advanceTimersByTimeAsync(0);
    stopOther();
    await vi.advanceTimersByTimeAsync(1000);
    expect(other.reads).toHaveLength(1);
  });
});
