import { unwrapEnvelope } from './envelope';
import { BridgeError, NOT_AUTHORISED_MESSAGE } from './errors';
import type { EventHub } from './events';
import { SseParser } from './sse';
import { TOKEN_STORAGE_KEY, takeTokenFromUrl } from './token';

const INVOKE_PATH = '/api/invoke';
const EVENTS_PATH = '/api/events';
const TOKEN_HEADER = 'X-Halvern-Token';

/** Reconnection starts quickly and backs off so a stopped server is not hammered. */
const FIRST_RETRY_MS = 500;
const MAX_RETRY_MS = 30_000;

/**
 * Takes the token from the address `halvern serve` printed, keeps it for
 * reloads of this tab and clears it from the address bar. Without a token in
 * the address, the one kept from an earlier load of the tab is used.
 */
export function readBrowserToken(win: Window): string | null {
  const { token, cleanedUrl } = takeTokenFromUrl(win.location.href);
  if (cleanedUrl !== null) {
    win.history.replaceState(win.history.state, '', cleanedUrl);
  }
  try {
    if (token) {
      win.sessionStorage.setItem(TOKEN_STORAGE_KEY, token);
      return token;
    }
    return win.sessionStorage.getItem(TOKEN_STORAGE_KEY);
  } catch {
    // Storage can be disabled by the browser; the token then lasts for this load only.
    return token;
  }
}

function refused(status: number): boolean {
  return status === 401 || status === 403;
}

/**
 * The browser's door to the local server that `halvern serve` runs: commands
 * are POSTed as JSON and events arrive on a server-sent event stream, read
 * through fetch because EventSource cannot send the token header.
 */
export function createBrowserDoor(win: Window, hub: EventHub) {
  const token = readBrowserToken(win);

  async function call(name: string, args: Record<string, unknown>): Promise<unknown> {
    if (!token) {
      throw new BridgeError('permission', NOT_AUTHORISED_MESSAGE);
    }
    let response: Response;
    try {
      response = await win.fetch(INVOKE_PATH, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: token },
        body: JSON.stringify({ name, args }),
      });
    } catch (error) {
      throw new BridgeError(
        'failed',
        `Cannot reach the Halvern host: ${error instanceof Error ? error.message : String(error)}`,
      );
    }
    if (refused(response.status)) {
      throw new BridgeError('permission', NOT_AUTHORISED_MESSAGE);
    }
    const text = await response.text();
    if (!response.ok) {
      throw new BridgeError('failed', `The Halvern host answered ${response.status}: ${text.slice(0, 200)}`);
    }
    return unwrapEnvelope(text);
  }

  function watchEvents(): () => void {
    if (!token) {
      console.warn(NOT_AUTHORISED_MESSAGE);
      return () => {};
    }
    const streamToken = token;
    const controller = new AbortController();
    let retryTimer: number | undefined;
    let delay = FIRST_RETRY_MS;
    const parser = new SseParser();

    const deliver = (text: string) => {
      for (const message of parser.push(text)) {
        let payload: unknown;
        try {
          payload = message.data === '' ? null : JSON.parse(message.data);
        } catch {
          console.warn(`Event "${message.event}" carried data that is not JSON; it was dropped`);
          continue;
        }
        hub.dispatch(message.event, payload);
      }
    };

    const connect = async () => {
      parser.reset();
      try {
        const response = await win.fetch(EVENTS_PATH, {
          headers: { [TOKEN_HEADER]: streamToken, Accept: 'text/event-stream' },
          signal: controller.signal,
        });
        if (refused(response.status)) {
          // The token will not become valid by retrying; stop instead of looping.
          console.error(NOT_AUTHORISED_MESSAGE);
          return;
        }
        if (response.ok && response.body) {
          const reader = response.body.getReader();
          const decoder = new TextDecoder();
          for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            // Only a stream that actually delivered something counts as healthy.
            delay = FIRST_RETRY_MS;
            deliver(decoder.decode(value, { stream: true }));
          }
          deliver(decoder.decode());
        }
      } catch (error) {
        if (controller.signal.aborted) return;
        console.warn('Event stream interrupted', error);
      }
      if (controller.signal.aborted) return;
      retryTimer = win.setTimeout(() => void connect(), delay);
      delay = Math.min(delay * 2, MAX_RETRY_MS);
    };

    void connect();
    return () => {
      controller.abort();
      if (retryTimer !== undefined) win.clearTimeout(retryTimer);
    };
  }

  return { call, watchEvents };
}
