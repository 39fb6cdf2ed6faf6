/**
 * The host commands the front end knows, with their arguments and results.
 * `invoke` is typed by this map, so a new command is declared here once and
 * every caller gets its types from the same place.
 */

export interface HostMetadata {
  os: string;
  arch: string;
  hostname: string;
  username: string;
  appVersion: string;
}

export interface AppPaths {
  appDataDir: string;
  appLogDir: string;
  databasePath: string;
}

export interface DatabaseOpened {
  databasePath: string;
  schemaVersion: number;
}

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

/** Commands that take no arguments declare this, which also makes the argument optional. */
type NoArgs = Record<string, never>;

export interface CommandMap {
  host_metadata: { args: NoArgs; result: HostMetadata };
  app_paths: { args: NoArgs; result: AppPaths };
  secure_store_set: { args: { key: string; value: string }; result: null };
  secure_store_get: { args: { key: string }; result: string | null };
  secure_store_delete: { args: { key: string }; result: null };
  log: { args: { level: LogLevel; target: string; message: string }; result: null };
  'database.open': { args: NoArgs; result: DatabaseOpened };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]['args'];
export type CommandResult<K extends CommandName> = CommandMap[K]['result'];

/** The argument list of a declared command: optional when it takes nothing, required otherwise. */
export type CommandArgList<K extends CommandName> = Record<never, never> extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>];
