/**
 * The bridge contract as the page uses it. Every command, its arguments and
 * result, every event and the vocabularies come from the core's declarations
 * in `generated/contract.ts`; this module only adds the helper types that
 * `invoke` is typed with.
 */
import type { CommandMap, EventMap, PageCommandName } from './generated/contract';

export * from './generated/contract';

/** A command the page may call. */
export type CommandName = PageCommandName;
export type CommandArgs<K extends CommandName> = CommandMap[K]['args'];
export type CommandResult<K extends CommandName> = CommandMap[K]['result'];
export type EventName = keyof EventMap;

/** The argument list of a declared command: optional when it takes nothing, required otherwise. */
export type CommandArgList<K extends CommandName> = Record<never, never> extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>];
