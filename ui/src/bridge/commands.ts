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

/** One record of the core's log ring. */
export interface LogRecord {
  ts: string;
  level: LogLevel;
  scope: string;
  msg: string;
  data?: Record<string, unknown>;
}

export type ThemeSetting = 'light' | 'dark' | 'system';
export type ProjectNumberingMode = 'manual' | 'sequential' | 'yearly' | 'lot' | 'street';

/** The application settings document; the core fills in defaults and normalises every value. */
export interface AppSettings {
  company: { name: string; abn: string; address: string; phone: string; email: string };
  general: {
    identityBaseUrl: string;
    platformApiUrl: string;
    environment: 'development' | 'staging' | 'production';
    syncTransport: 'platform' | 'local-echo';
    autoSyncOnReconnect: boolean;
  };
  appearance: { theme: ThemeSetting; density: 'comfortable' | 'compact' };
  offline: { autoSyncIntervalSec: number; maxStorageMb: number; syncOnMetered: boolean };
  device: { nameOverride: string };
  security: {
    keepSignedIn: boolean;
    rememberDevice: boolean;
    requirePin: boolean;
    lockAfterMinutes: number;
    requirePasswordEveryLaunch: boolean;
  };
  data: { retainFailedSyncDays: number; includeLogsInDiagnostics: boolean; anonymousTelemetry: boolean };
  ai: { enabled: boolean; provider: 'local' | 'cloud' | 'hybrid'; localEndpoint: string; model: string };
  pilot: { enabled: boolean };
  projects: {
    types: string[];
    numberingMode: ProjectNumberingMode;
    numberingPrefix: string;
    numberingSeqLength: number;
    numberingNextSeq: number;
    numberingYearSeqs: Record<string, number>;
    poNumberingMode: 'global' | 'estimate';
  };
}

export type SettingsSection = keyof AppSettings;

/** The observable settings state; `loaded` turns true once the stored document has been read. */
export interface SettingsState {
  settings: AppSettings;
  loaded: boolean;
}

/** Network presence and platform reachability, as the connectivity monitor last saw them. */
export interface NetworkState {
  /** The operating system reports a network (true when it cannot tell). */
  isOnline: boolean;
  /** Null until the platform's health has been probed. */
  isPlatformReachable: boolean | null;
  lastCheckedAt: string | null;
  /** Round trip of the last successful probe, in milliseconds. */
  latencyMs: number | null;
  /** A probe is in flight. */
  checking: boolean;
}

export type ActionKind =
  | 'claim'
  | 'eot'
  | 'invoice_submission'
  | 'variation'
  | 'contract_signature'
  | 'purchase_order'
  | 'defect'
  | 'timesheet';

/** One thing the user can and should resolve ("waiting on me"). */
export interface ActionItem {
  kind: ActionKind;
  label: string;
  detail: string;
  urgency: number;
  ageDays: number;
  entityId: string;
  /** The route that resolves it. */
  link: string;
  projectName: string;
}

export interface WaitingOnMe {
  /** Most urgent first. */
  items: ActionItem[];
  byKind: Record<ActionKind, number>;
  total: number;
}

export type AuthStatus = 'unknown' | 'signed_out' | 'signing_in' | 'signed_in';
export type DeviceTrust = 'trusted' | 'restricted' | 'browser_only' | 'blocked';

/** The signed-in session as the page sees it: the core never sends its tokens. */
export interface AuthSessionView {
  provider: 'velmora' | 'demo';
  user: { id: string; email: string; name: string; roles: string[] };
  organization: { id: string; name: string; slug?: string } | null;
  tenantId: string;
}

/** The authentication state: `identity.state` and the `auth://state` event. */
export interface AuthStateView {
  status: AuthStatus;
  session: AuthSessionView | null;
  deviceTrust: DeviceTrust;
  /** The effective permission keys: the session's role grants reduced by the device trust. */
  permissions: string[];
  error: string | null;
  isDemo: boolean;
  /** Information about the session that is not an error (kept for this launch only, and why). */
  notice: string | null;
}

export interface TenantMembership {
  id: string;
  name: string;
  slug?: string;
  roles: string[];
  current: boolean;
}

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
  'settings.get': { args: NoArgs; result: SettingsState };
  'settings.setSection': { args: { section: SettingsSection; patch: Record<string, unknown> }; result: AppSettings };
  'settings.resetToDefaults': { args: NoArgs; result: AppSettings };
  'logging.recent': { args: { limit?: number }; result: LogRecord[] };
  'logging.exportText': { args: NoArgs; result: string };
  'permissions.catalogue': { args: NoArgs; result: { allPermissions: string[]; rolePermissions: Record<string, string[]>; pagePermissions: Record<string, string> } };
  'policy.classificationMatrix': { args: NoArgs; result: { classification: 'PUBLIC' | 'STANDARD' | 'SENSITIVE' | 'RESTRICTED' | 'HIGHLY_RESTRICTED'; trusted: boolean; restricted: boolean; browser_only: boolean; blocked: boolean }[] };
  'identity.state': { args: NoArgs; result: AuthStateView };
  'identity.login': { args: { email: string; password: string; demoOnly?: boolean; persistSession?: boolean }; result: AuthStateView };
  'identity.signup': {
    args: { email: string; password: string; name: string; phone?: string; legalConsent: boolean; aiAcknowledged?: boolean; persistSession?: boolean };
    result: AuthStateView;
  };
  'identity.logout': { args: NoArgs; result: AuthStateView };
  'identity.myTenants': { args: NoArgs; result: TenantMembership[] };
  'identity.switchTenant': { args: { tenantId: string }; result: AuthStateView };
  'identity.inviteTenantUser': { args: { email: string; name?: string; role?: string; tenantId?: string }; result: null };
  'network.state': { args: NoArgs; result: NetworkState };
  'network.probeNow': { args: NoArgs; result: NetworkState };
  'actionQueue.waitingOnMe': { args: NoArgs; result: WaitingOnMe };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]['args'];
export type CommandResult<K extends CommandName> = CommandMap[K]['result'];

/** The argument list of a declared command: optional when it takes nothing, required otherwise. */
export type CommandArgList<K extends CommandName> = Record<never, never> extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>];
