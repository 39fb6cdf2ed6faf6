import { createBrowserDoor } from './browserDoor';
import type { CommandArgList, CommandName, CommandResult } from './commands';
import { EventHub, type EventHandler } from './events';
import { createWindowDoor, hasWindowHost } from './windowDoor';

export { BridgeError, NOT_AUTHORISED_MESSAGE, type BridgeErrorCode, type BridgeErrorDetails } from './errors';
export type * from './commands';
export type { EventHandler } from './events';

interface FrontDoor {
  call(name: string, args: Record<string, unknown>): Promise<unknown>;
  watchEvents(): () => void;
}

let door: FrontDoor | null = null;
const hub = new EventHub(() => requireDoor().watchEvents());

/**
 * Picks the front door once, when the page loads: the desktop window when its
 * message handler is present, otherwise the local server of browser mode.
 */
function requireDoor(): FrontDoor {
  if (!door) {
    door = hasWindowHost(window) ? createWindowDoor(window, hub) : createBrowserDoor(window, hub);
  }
  return door;
}

/** Which front door this page talks through; useful in diagnostics and logs. */
export function bridgeKind(): 'window' | 'browser' {
  return hasWindowHost(window) ? 'window' : 'browser';
}

/** Calls a declared host command; the result type comes from the command map. */
export function invoke<K extends CommandName>(name: K, ...args: CommandArgList<K>): Promise<CommandResult<K>>;
/** Calls a command that is not declared yet; the caller names the result type. */
export function invoke<T = unknown, N extends string = string>(
  name: N extends CommandName ? never : N,
  args?: Record<string, unknown>,
): Promise<T>;
export async function invoke(name: string, args?: Record<string, unknown>): Promise<unknown> {
  return requireDoor().call(name, args ?? {});
}

/** Subscribes to a host event; the returned function unsubscribes. */
export function listen(eventName: string, handler: EventHandler): () => void {
  return hub.add(eventName, handler);
}

/** Chooses the front door now rather than at the first call, so that the token leaves the address bar at once. */
export function initBridge(): void {
  requireDoor();
}
