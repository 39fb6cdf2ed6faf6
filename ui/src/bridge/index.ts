import { createBrowserDoor } from './browserDoor';
import type { CommandArgList, CommandName, CommandResult, EventName } from './commands';
import { BridgeError } from './errors';
import { PAGE_COMMANDS } from './generated/contract';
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

const PAGE_COMMAND_SET: ReadonlySet<string> = new Set(PAGE_COMMANDS);

/**
 * Calls a command the core declares for the page; the argument and result
 * types come from the generated contract. Any other name is refused here,
 * before it reaches a front door (the core refuses it too).
 */
export async function invoke<K extends CommandName>(name: K, ...args: CommandArgList<K>): Promise<CommandResult<K>> {
  if (!PAGE_COMMAND_SET.has(name)) {
    throw new BridgeError('permission', `command ${name} is not declared for the page`);
  }
  return (await requireDoor().call(name, (args[0] as Record<string, unknown> | undefined) ?? {})) as CommandResult<K>;
}

/** Subscribes to an event the core declares; the returned function unsubscribes. */
export function listen(eventName: EventName, handler: EventHandler): () => void {
  return hub.add(eventName, handler);
}

/** Chooses the front door now rather than at the first call, so that the token leaves the address bar at once. */
export function initBridge(): void {
  requireDoor();
}
