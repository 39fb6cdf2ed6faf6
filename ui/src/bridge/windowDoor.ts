import { unwrapEnvelope } from './envelope';
import { BridgeError } from './errors';
import type { EventHub } from './events';

export interface HalvernMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

/** True inside the desktop window, where the host has installed its script message handler. */
export function hasWindowHost(win: Window): boolean {
  return typeof win.webkit?.messageHandlers?.halvern?.postMessage === 'function';
}

/**
 * The desktop window's door: commands go through WebKit's script message
 * handler, whose reply is the envelope as JSON text, and the host pushes
 * events by calling a global function that it can reach from native code.
 */
export function createWindowDoor(win: Window, hub: EventHub) {
  const handler = win.webkit!.messageHandlers!.halvern!;
  win.__halvernEmit = (name: string, payload: unknown) => hub.dispatch(name, payload);

  return {
    async call(name: string, args: Record<string, unknown>): Promise<unknown> {
      let reply: unknown;
      try {
        reply = await handler.postMessage(JSON.stringify({ name, args }));
      } catch (error) {
        // WebKit rejects when the host replies with an error instead of an envelope.
        throw new BridgeError('failed', error instanceof Error ? error.message : String(error));
      }
      return unwrapEnvelope(reply);
    },
    // The host pushes events whether or not anyone listens; there is nothing to open.
    watchEvents(): () => void {
      return () => {};
    },
  };
}
