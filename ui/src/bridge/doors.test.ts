import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBrowserDoor } from './browserDoor';
import { BridgeError, NOT_AUTHORISED_MESSAGE } from './errors';
import { EventHub } from './events';
import { TOKEN_STORAGE_KEY } from './token';
import { createWindowDoor, hasWindowHost } from './windowDoor';

afterEach(() => {
  vi.restoreAllMocks();
});

type FetchMock = ReturnType<typeof vi.fn<(input: string, init?: RequestInit) => Promise<Response>>>;

/** Just enough of a browser window for the doors, with the parts they touch observable. */
function fakeWindow(href: string, stored: Record<string, string> = {}) {
  const storage = new Map(Object.entries(stored));
  const fetch: FetchMock = vi.fn();
  const win = {
    location: { href },
    history: { state: null, replaceState: vi.fn() },
    sessionStorage: {
      getItem: (key: string) => storage.get(key) ?? null,
      setItem: (key: string, value: string) => void storage.set(key, value),
    },
    fetch,
    setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
    clearTimeout: (id: number) => clearTimeout(id),
  };
  return { win: win as unknown as Window, fetch, storage, replaceState: win.history.replaceState };
}

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status });
}

/** A text/event-stream body that delivers the given chunks and then ends. */
function eventStream(chunks: string[]): Response {
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(encoder.encode(chunk));
      controller.close();
    },
  });
  return new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
}

async function rejection(promise: Promise<unknown>): Promise<BridgeError> {
  const error = await promise.then(
    () => {
      throw new Error('expected a rejection');
    },
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(BridgeError);
  return error as BridgeError;
}

describe('browser door', () => {
  it('moves the token from the address into session storage and sends it with each call', async () => {
    const { win, fetch, storage, replaceState } = fakeWindow('http://127.0.0.1:4100/?token=c0ffee#/settings');
    fetch.mockResolvedValue(json({ ok: true, result: { appVersion: '1.0.9' } }));

    const door = createBrowserDoor(win, new EventHub(() => () => {}));

    expect(replaceState).toHaveBeenCalledWith(null, '', '/#/settings');
    expect(storage.get(TOKEN_STORAGE_KEY)).toBe('c0ffee');
    await expect(door.call('host_metadata', {})).resolves.toEqual({ appVersion: '1.0.9' });
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe('/api/invoke');
    expect(init?.method).toBe('POST');
    expect(init?.headers).toMatchObject({ 'X-Halvern-Token': 'c0ffee', 'Content-Type': 'application/json' });
    expect(JSON.parse(String(init?.body))).toEqual({ name: 'host_metadata', args: {} });
  });

  it('uses the stored token after a reload has cleared it from the address', async () => {
    const { win, fetch, replaceState } = fakeWindow('http://127.0.0.1:4100/#/', { [TOKEN_STORAGE_KEY]: 'beef' });
    fetch.mockResolvedValue(json({ ok: true, result: null }));

    await createBrowserDoor(win, new EventHub(() => () => {})).call('log', {});

    expect(replaceState).not.toHaveBeenCalled();
    expect(fetch.mock.calls[0]![1]?.headers).toMatchObject({ 'X-Halvern-Token': 'beef' });
  });

  it.each([401, 403])('rejects a %i answer as not authorised', async (status) => {
    const { win, fetch } = fakeWindow('http://127.0.0.1:4100/?token=ab');
    fetch.mockResolvedValue(new Response('no', { status }));
    const error = await rejection(createBrowserDoor(win, new EventHub(() => () => {})).call('host_metadata', {}));
    expect(error.code).toBe('permission');
    expect(error.message).toBe(NOT_AUTHORISED_MESSAGE);
  });

  it('rejects without calling the server when there is no token at all', async () => {
    const { win, fetch } = fakeWindow('http://127.0.0.1:4100/');
    const error = await rejection(createBrowserDoor(win, new EventHub(() => () => {})).call('host_metadata', {}));
    expect(error.message).toBe(NOT_AUTHORISED_MESSAGE);
    expect(fetch).not.toHaveBeenCalled();
  });

  it.each([
    ['a command error', () => Promise.resolve(json({ ok: false, error: 'app_data_dir: no home', code: 'failed' })), 'app_data_dir: no home'],
    ['a server error', () => Promise.resolve(new Response('boom', { status: 500 })), 'The Halvern host answered 500: boom'],
    ['an unreachable server', () => Promise.reject(new TypeError('Failed to fetch')), 'Cannot reach the Halvern host: Failed to fetch'],
  ])('turns %s into a failed BridgeError', async (_label, answer, message) => {
    const { win, fetch } = fakeWindow('http://127.0.0.1:4100/?token=ab');
    fetch.mockImplementation(answer);
    const error = await rejection(createBrowserDoor(win, new EventHub(() => () => {})).call('app_paths', {}));
    expect(error.code).toBe('failed');
    expect(error.message).toBe(message);
  });

  describe('event stream', () => {
    beforeEach(() => {
      vi.useFakeTimers();
    });
    afterEach(() => {
      vi.useRealTimers();
    });

    it('delivers events, reconnects with growing delays after the stream ends, and stops on the last unsubscribe', async () => {
      const { win, fetch } = fakeWindow('http://127.0.0.1:4100/?token=ab');
      fetch.mockImplementation(async () => eventStream([]));
      fetch.mockImplementationOnce(async () => eventStream(['event: sync.pro', 'gress\ndata: {"done":1}\n\nevent: sync.progress\n', 'data: {"done":2}\n\n']));
      const hub: EventHub = new EventHub(() => door.watchEvents());
      const door = createBrowserDoor(win, hub);
      const seen: unknown[] = [];

      const unsubscribe = hub.add('sync.progress', (payload) => seen.push(payload));
      await vi.advanceTimersByTimeAsync(0);

      expect(seen).toEqual([{ done: 1 }, { done: 2 }]);
      expect(fetch.mock.calls[0]![0]).toBe('/api/events');
      expect(fetch.mock.calls[0]![1]?.headers).toMatchObject({ 'X-Halvern-Token': 'ab' });
      expect(fetch).toHaveBeenCalledTimes(1);

      // The first stream delivered data, so the first retry comes quickly;
      // the empty streams after it double the delay each time.
      await vi.advanceTimersByTimeAsync(500);
      expect(fetch).toHaveBeenCalledTimes(2);
      await vi.advanceTimersByTimeAsync(999);
      expect(fetch).toHaveBeenCalledTimes(2);
      await vi.advanceTimersByTimeAsync(1);
      expect(fetch).toHaveBeenCalledTimes(3);

      unsubscribe();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(fetch).toHaveBeenCalledTimes(3);
    });

    it('gives up when the server refuses the token', async () => {
      const { win, fetch } = fakeWindow('http://127.0.0.1:4100/?token=ab');
      fetch.mockResolvedValue(new Response('no', { status: 401 }));
      vi.spyOn(console, 'error').mockImplementation(() => {});
      const door = createBrowserDoor(win, new EventHub(() => () => {}));

      door.watchEvents();
      await vi.advanceTimersByTimeAsync(120_000);

      expect(fetch).toHaveBeenCalledTimes(1);
    });
  });
});

describe('window door', () => {
  function webkitWindow(postMessage: (message: string) => Promise<unknown>) {
    return { webkit: { messageHandlers: { halvern: { postMessage: vi.fn(postMessage) } } } } as unknown as Window;
  }

  it('posts the call as JSON text and unwraps the JSON text reply', async () => {
    const win = webkitWindow(async () => '{"ok":true,"result":{"appDataDir":"/d"}}');
    expect(hasWindowHost(win)).toBe(true);
    const door = createWindowDoor(win, new EventHub(() => () => {}));

    await expect(door.call('app_paths', {})).resolves.toEqual({ appDataDir: '/d' });
    expect(win.webkit!.messageHandlers!.halvern!.postMessage).toHaveBeenCalledWith('{"name":"app_paths","args":{}}');
  });

  it('rejects with the envelope error, and with a failed BridgeError when WebKit rejects', async () => {
    const door = createWindowDoor(
      webkitWindow(async () => '{"ok":false,"error":"secure_store_get: missing argument `key`","code":"invalid_argument"}'),
      new EventHub(() => () => {}),
    );
    const refused = await rejection(door.call('secure_store_get', {}));
    expect([refused.code, refused.message]).toEqual(['invalid_argument', 'secure_store_get: missing argument `key`']);

    const broken = createWindowDoor(
      webkitWindow(() => Promise.reject(new Error('handler gone'))),
      new EventHub(() => () => {}),
    );
    const failed = await rejection(broken.call('app_paths', {}));
    expect([failed.code, failed.message]).toEqual(['failed', 'handler gone']);
  });

  it('delivers host events to the listeners of that name until they unsubscribe', () => {
    const win = webkitWindow(async () => '{"ok":true}');
    const hub = new EventHub(() => () => {});
    createWindowDoor(win, hub);
    const seen: unknown[] = [];
    const other: unknown[] = [];
    const unsubscribe = hub.add('update.available', (payload) => seen.push(payload));
    hub.add('something.else', (payload) => other.push(payload));

    win.__halvernEmit!('update.available', { version: '1.1.0' });
    unsubscribe();
    win.__halvernEmit!('update.available', { version: '1.2.0' });

    expect(seen).toEqual([{ version: '1.1.0' }]);
    expect(other).toEqual([]);
  });

  it('is not chosen when the message handler is missing', () => {
    expect(hasWindowHost({ webkit: { messageHandlers: {} } } as unknown as Window)).toBe(false);
    expect(hasWindowHost({} as Window)).toBe(false);
  });
});

describe('EventHub', () => {
  it('opens the event source for the first listener, closes it after the last, and isolates a throwing listener', () => {
    const stop = vi.fn();
    const watch = vi.fn(() => stop);
    const hub = new EventHub(watch);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];

    const first = hub.add('x', () => {
      throw new Error('bad listener');
    });
    const second = hub.add('x', (payload) => seen.push(payload));
    hub.dispatch('x', 1);
    first();
    first();
    expect(stop).not.toHaveBeenCalled();
    second();

    expect(seen).toEqual([1]);
    expect(watch).toHaveBeenCalledTimes(1);
    expect(stop).toHaveBeenCalledTimes(1);
  });
});
