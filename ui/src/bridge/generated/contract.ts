// The bridge contract, generated from the core's declarations by
// `halvern describe --typescript`. Do not edit: change the declaration in
// the core and run scripts/generate-bridge.sh.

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

export type ActionKind = 'claim' | 'eot' | 'invoice_submission' | 'variation' | 'contract_signature' | 'purchase_order' | 'defect' | 'timesheet';

/** The per-user folders and the database file. */
export interface AppPaths {
  appDataDir: string;
  appLogDir: string;
  databasePath: string;
}

/** The application settings document; the core fills in defaults and normalises every value. */
export interface AppSettings {
  company: {
    name: string;
    abn: string;
    address: string;
    phone: string;
    email: string;
  };
  general: {
    identityBaseUrl: string;
    platformApiUrl: string;
    environment: 'development' | 'staging' | 'production';
    syncTransport: 'platform' | 'local-echo';
    autoSyncOnReconnect: boolean;
  };
  appearance: {
    theme: ThemeSetting;
    density: 'comfortable' | 'compact';
  };
  offline: {
    autoSyncIntervalSec: number;
    maxStorageMb: number;
    syncOnMetered: boolean;
  };
  device: {
    nameOverride: string;
  };
  security: {
    keepSignedIn: boolean;
    rememberDevice: boolean;
    requirePin: boolean;
    lockAfterMinutes: number;
    requirePasswordEveryLaunch: boolean;
  };
  data: {
    retainFailedSyncDays: number;
    includeLogsInDiagnostics: boolean;
    anonymousTelemetry: boolean;
  };
  ai: {
    enabled: boolean;
    provider: 'local' | 'cloud' | 'hybrid';
    localEndpoint: string;
    model: string;
  };
  pilot: {
    enabled: boolean;
  };
  projects: {
    types: string[] /* at most 200 */;
    numberingMode: ProjectNumberingMode;
    numberingPrefix: string;
    numberingSeqLength: number;
    numberingNextSeq: number;
    numberingYearSeqs: Record<string, number> /* at most 200 */;
    poNumberingMode: 'global' | 'estimate';
  };
}

export type AuRegion = 'QLD' | 'NSW' | 'VIC' | 'SA' | 'WA' | 'TAS' | 'ACT' | 'NT';

export interface AuditEvent {
  id: string;
  actor: string | null;
  action: string;
  entityType: string | null;
  entityId: string | null;
  /** JSON text. */
  metadata: string | null;
  createdAt: string;
}

/** The signed-in session as the page sees it: the core never sends its tokens. */
export interface AuthSessionView {
  provider: 'velmora' | 'demo';
  user: {
    id: string;
    email: string;
    name: string;
    roles: string[] /* at most 200 */;
  };
  organization: {
    id: string;
    name: string;
    slug?: string;
  } | null;
  tenantId: string;
}

/** The authentication state: `identity.state` and the `auth://state` event. */
export interface AuthStateView {
  status: AuthStatus;
  session: AuthSessionView | null;
  deviceTrust: DeviceTrust;
  /** The effective permission keys: the session's role grants reduced by the device trust. */
  permissions: Permission[] /* at most 200 */;
  /** The last sign-in or sign-up failure. */
  error: string | null;
  isDemo: boolean;
  /** Information about the session that is not an error (kept for this launch only, and why). */
  notice: string | null;
  /** The session sits behind the PIN unlock screen (always sent). */
  locked?: boolean;
  /** An app PIN is required but none is set: the PIN setup screen covers the app (always sent). */
  pinSetupRequired?: boolean;
  /** The session is kept in the OS credential store; false while it lives in memory only (always sent). */
  persisted?: boolean;
}

export type AuthStatus = 'unknown' | 'signed_out' | 'signing_in' | 'signed_in';

/** Whether a device of each trust may hold data of one level. */
export interface ClassificationMatrixRow {
  classification: DataClassification;
  trusted: boolean;
  restricted: boolean;
  browser_only: boolean;
  blocked: boolean;
}

/** One list column: a data key, or name, status, version, updatedAt. */
export interface ColumnDef {
  key: string;
  label: string;
}

export interface ConflictDetail {
  /** The record's name; null when nothing names it. */
  title: string | null;
  /** The person's name; null when this device has not met them. */
  changedBy: string | null;
  /** The change came from the signed-in user. */
  changedByYou: boolean;
  /** The device's name; null when this device does not know it. */
  device: string | null;
}

export type ConflictLevel = 'AUTO_RESOLVE' | 'SUGGESTED_MERGE' | 'MANUAL_REVIEW';

export type ConflictResolutionChoice = 'local' | 'remote';

export type DataClassification = 'PUBLIC' | 'STANDARD' | 'SENSITIVE' | 'RESTRICTED' | 'HIGHLY_RESTRICTED';

export interface DatabaseOpened {
  /** ":memory:" in the demo session. */
  databasePath: string;
  schemaVersion: number;
}

export interface DeletionAssessment {
  canDelete: boolean;
  blockers: TypeCount[] /* at most 200 */;
  dependents: TypeCount[] /* at most 200 */;
  /** What else refuses the deletion, in words. */
  refusals: string[] /* at most 200 */;
}

/** A device this workspace knows, as registered on this machine. */
export interface DeviceRegistration {
  id: string;
  name: string;
  platform: string;
  osVersion: string | null;
  appVersion: string | null;
  trustStatus: 'trusted' | 'restricted' | 'browser_only' | 'blocked';
  /** Null until the device has synced. */
  lastSyncAt: string | null;
  registeredAt: string;
  /** This installation. */
  isCurrent: boolean;
}

export type DeviceTrust = 'trusted' | 'restricted' | 'browser_only' | 'blocked';

/** The local health snapshot the Diagnostics screen re-reads. */
export interface DiagnosticsSnapshot {
  database: {
    kind: 'sqlite' | 'memory';
    /** Whether the ping succeeded. */
    healthy: boolean;
    /** Null for the in-memory database. */
    path: string | null;
  };
  host: {
    os: string;
    arch: string;
    hostname: string;
    username: string;
    appVersion: string;
  };
  /** Null when the folders cannot be resolved. */
  paths: {
    appDataDir: string;
    appLogDir: string;
    databasePath: string;
  } | null;
  /** The newest audit entry. */
  lastAudit: {
    action: string;
    at: string;
  } | null;
  ai: {
    enabled: boolean;
    providers: Array<{
      name: string;
      available: boolean;
    }> /* at most 200 */;
  };
  /** Records in the session's log buffer. */
  logRecords: number;
  runtime: 'webkitgtk' | 'browser';
  identifier: string;
  /** The build's default endpoints. */
  defaults: {
    identity: string;
    platform: string;
  };
}

export interface EntityCatalogue {
  entries: EntityConfig[] /* at most 200 */;
  vocabularies: Vocabulary[] /* at most 200 */;
}

/** One catalogue entry: a module screen described as data. */
export interface EntityConfig {
  /** The EntityType key. */
  type: string;
  title: string;
  addLabel: string;
  fields: FieldDef[] /* at most 200 */;
  columns: ColumnDef[] /* at most 200 */;
  hasFile?: boolean;
  hasVersions?: boolean;
  workflow?: WorkflowAction[] /* at most 200 */;
  hasMarkup?: boolean;
  signable?: SignatureAction[] /* at most 200 */;
  immutableWhenSigned?: boolean;
  /** The type whose naming rule the core applies. */
  deriveName?: string;
  /** Merged into new records. */
  defaults?: Record<string, unknown> /* at most 200 */;
}

export interface EntityFilter {
  entityType?: EntityType;
  /** Null: records without a project. */
  projectId?: string | null;
  parentId?: string | null;
  classification?: DataClassification;
  includeArchived?: boolean;
  includeDeleted?: boolean;
  /** Part of the name or of a text value in data. */
  search?: string;
  tag?: string;
}

/** Every kind of workspace record. */
export type EntityType = 'PROJECT' | 'DOCUMENT' | 'PHOTO' | 'DIARY_ENTRY' | 'RFI' | 'NOTE' | 'FOLDER' | 'TIMESHEET' | 'TASK' | 'DEFECT' | 'PLANT_ASSET' | 'WORKFORCE_ENTRY' | 'WORKER_AVAILABILITY' | 'LABOUR_ALLOCATION' | 'CREW' | 'PAYROLL_RUN' | 'IMPORT_BATCH' | 'WEATHER' | 'SWMS' | 'INDUCTION' | 'TOOLBOX_MEETING' | 'SAFETY_OBSERVATION' | 'INCIDENT' | 'COMPLIANCE_RECORD' | 'COMPETENCY' | 'LICENCE' | 'TRAINING_RECORD' | 'ITP' | 'INSPECTION' | 'CHECKLIST' | 'HOLD_POINT' | 'WITNESS_POINT' | 'NCR' | 'COMMISSIONING_RECORD' | 'PRACTICAL_COMPLETION' | 'HANDOVER_RECORD' | 'CONTRACT' | 'CONTRACT_SIGNATURE_REQUEST' | 'VARIATION' | 'VARIATION_APPROVAL' | 'PROGRESS_CLAIM' | 'INVOICE' | 'COST_CODE' | 'COST_CENTRE_BANK' | 'ACCOUNT' | 'JOURNAL' | 'BANK_RECON' | 'BUDGET' | 'COMMITMENT' | 'PURCHASE_ORDER' | 'PROGRAMME' | 'SCHEDULE_ACTIVITY' | 'CALENDAR_EVENT' | 'MILESTONE' | 'DELAY_EVENT' | 'EOT_REQUEST' | 'RATE_ITEM' | 'TAKEOFF' | 'BOQ' | 'ESTIMATE' | 'TENDER' | 'SUPPLIER' | 'RFQ' | 'RFQ_RESPONSE' | 'SUPPLIER_QUOTE' | 'SUPPLIER_INVOICE' | 'DELIVERY' | 'DELIVERY_ITEM' | 'GOODS_RECEIPT' | 'SUPPLIER_CONTRACT' | 'SUPPLIER_PERFORMANCE' | 'CLIENT_ACCESS' | 'CLIENT_DECISION' | 'CLIENT_RESPONSE' | 'PORTAL_MESSAGE' | 'TIMELINE_EVENT' | 'CONVERSATION' | 'NOTIFICATION' | 'COMMUNICATION_THREAD' | 'COMMUNICATION_MESSAGE' | 'ANNOUNCEMENT' | 'SUBSCRIPTION' | 'AI_REQUEST' | 'AI_SUMMARY' | 'TALENT_PROFILE' | 'TALENT_AVAILABILITY' | 'PLACEMENT_REQUEST' | 'TALENT_MATCH' | 'PLACEMENT' | 'CATALOGUE' | 'PRODUCT' | 'HOUSE_DESIGN' | 'INCLUSION_SET' | 'SELECTION_PACKAGE' | 'BROCHURE' | 'LEAD' | 'VISUAL_ASSET' | 'VISUAL_COLLECTION' | 'VISUAL_COMPARISON' | 'VIRTUAL_TOUR' | 'WEBSITE' | 'WEBSITE_PAGE' | 'WEBSITE_SNAPSHOT' | 'CONTACT' | 'CLIENT' | 'OPPORTUNITY' | 'SALES_ACTIVITY' | 'DISPLAY_HOME' | 'PRECONSTRUCTION' | 'BUSINESS_GROUP' | 'BUSINESS_UNIT' | 'GROUP_LIBRARY_ITEM' | 'LIBRARY_ADOPTION' | 'AI_RISK' | 'AI_PROPOSAL' | 'AI_WORK_ITEM' | 'STOREFRONT' | 'COMMUNITY' | 'DEVELOPMENT' | 'DISPLAY_VILLAGE' | 'HOUSE_LAND_PACKAGE' | 'DESIGN_COLLECTION' | 'STOREFRONT_SNAPSHOT' | 'STORE_ANALYTICS' | 'SUPPLIER_PROFILE' | 'SUPPLIER_CATEGORY' | 'SUPPLIER_SHOWCASE' | 'MARKETPLACE_LISTING' | 'SUPPLIER_VERIFICATION' | 'MARKETPLACE_ANALYTICS' | 'SUPPLIER_ENQUIRY' | 'TALENT_LISTING' | 'TALENT_VERIFICATION' | 'TALENT_SHOWCASE' | 'TALENT_MARKETPLACE_ANALYTICS' | 'TALENT_ENQUIRY' | 'TALENT_BOOKING' | 'WORKFORMATION' | 'NETWORK_NODE' | 'NETWORK_PROFILE' | 'NETWORK_LISTING' | 'NETWORK_CONNECTION' | 'NETWORK_REFERRAL' | 'NETWORK_ANALYTICS' | 'NETWORK_DIRECTORY' | 'BI_REPORT' | 'BI_DASHBOARD' | 'BI_METRIC' | 'BI_FORECAST' | 'BI_BENCHMARK' | 'BI_ALERT' | 'BI_SNAPSHOT' | 'INDUSTRY_PACK' | 'INDUSTRY_CONFIGURATION' | 'INDUSTRY_TEMPLATE' | 'INDUSTRY_TERMSET' | 'INDUSTRY_DASHBOARD' | 'INDUSTRY_POLICY' | 'INDUSTRY_PLAYBOOK' | 'NUMBERING_CONFIGURATION' | 'ORG_PROFILE';

/** One form field of a catalogue entry. */
export interface FieldDef {
  /** The key in data (name, title: the record's name). */
  key: string;
  label: string;
  type: FieldKind;
  /** A select's values, in order. */
  options?: string[] /* at most 200 */;
  /** The label carries the required mark. */
  required?: boolean;
}

/** The form control of a catalogue field. */
export type FieldKind = 'text' | 'textarea' | 'date' | 'number' | 'select' | 'tags' | 'file' | 'checkbox' | 'costcode' | 'project';

export interface FirstRunProbe {
  /** What the first-run gate shows next. */
  outcome: 'complete' | 'demo' | 'joined' | 'picker' | 'wizard';
  /** Demo: the sample workspace was written now. */
  seeded: boolean;
  /** Picker: the user's workspaces. */
  tenants: OnboardingTenant[] /* at most 200 */;
}

export interface GeocodeHit {
  latitude: number;
  longitude: number;
  displayName: string;
}

/** A record of the host log, as written to the log file. */
export interface HostLogRecord {
  level: 'DEBUG' | 'INFO' | 'WARN' | 'ERROR';
  target: string;
  message: string;
}

/** This machine and this build. */
export interface HostMetadata {
  os: string;
  arch: string;
  hostname: string;
  username: string;
  appVersion: string;
}

export type LifecycleAction = 'archive' | 'restore' | 'delete' | 'restore_deleted';

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

/** One record of the core's log ring. */
export interface LogRecord {
  ts: string;
  level: LogLevel;
  scope: string;
  msg: string;
  data?: Record<string, unknown> /* at most 200 */;
}

/** One workspace record; module fields live in `data`. */
export interface ModuleEntity {
  /** This device's row id. */
  id: string;
  entityType: EntityType;
  /** The business id, unique per type; the sync record id. */
  entityId: string;
  organizationId: string;
  projectId: string | null;
  parentId: string | null;
  name: string;
  classification: DataClassification;
  syncVersion: number;
  data: Record<string, unknown> /* at most 200 */;
  createdAt: string;
  updatedAt: string;
  createdBy: string | null;
  updatedBy: string | null;
  archived: boolean;
  deleted: boolean;
}

export interface ModuleEntityPage {
  items: ModuleEntity[] /* at most 200 */;
  nextCursor: string | null;
  /** Set when a search stopped after the most rows it reads at once: older matches may exist. */
  partial?: boolean;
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

export interface OnboardingChoice {
  value: string;
  label: string;
  description?: string;
}

export interface OnboardingOptions {
  businessTypes: OnboardingChoice[] /* at most 200 */;
  directoryServices: string[] /* at most 200 */;
  states: string[] /* at most 200 */;
  trades: string[] /* at most 200 */;
  industries: Array<{
    industry: string;
    label: string;
    trades: string[] /* at most 200 */;
  }> /* at most 200 */;
  numberingModes: OnboardingChoice[] /* at most 200 */;
  costCodes: OnboardingChoice[] /* at most 200 */;
}

export interface OnboardingTenant {
  id: string;
  name: string;
  slug?: string;
  roles: string[] /* at most 200 */;
  current: boolean;
  /** Joined by invitation (sent when true). */
  invited?: boolean;
}

export interface PageRequest {
  /** 1 to 1000; 200 when left out. */
  limit?: number;
  /** The nextCursor of the previous page. */
  cursor?: string | null;
}

/** A pulled operation this device could not take, kept whole. */
export interface ParkedOperation {
  id: string;
  operationId: string | null;
  entityType: string | null;
  entityId: string | null;
  /** The operation as the platform sent it (JSON text). */
  raw: string;
  /** Why this device could not take it. */
  reason: string;
  parkedAt: string;
}

export interface ParkedOperationPage {
  /** Newest first. */
  items: ParkedOperation[] /* at most 200 */;
  /** How many are parked in all. */
  total: number;
  /** Where the next page starts; null at the end. */
  nextCursor: string | null;
}

/** A permission key. */
export type Permission = 'projects:read' | 'projects:write' | 'estimates:read' | 'estimates:write' | 'diary:write' | 'timesheets:write' | 'sync:manage' | 'devices:read' | 'devices:manage' | 'settings:manage' | 'diagnostics:read' | 'audit:read' | 'org:manage' | 'CAN_VIEW' | 'CAN_EDIT' | 'CAN_DELETE' | 'CAN_EXPORT' | 'CAN_PRINT' | 'CAN_SHARE' | 'CAN_DOWNLOAD' | 'CAN_SYNC_OFFLINE' | 'CAN_USE_AI' | 'CAN_MANAGE_DEVICES' | 'CAN_MANAGE_TRUST' | 'CAN_RESOLVE_CONFLICTS' | 'CAN_MANAGE_TIMESHEETS' | 'CAN_APPROVE_TIMESHEETS' | 'CAN_MANAGE_TASKS' | 'CAN_MANAGE_DEFECTS' | 'CAN_MANAGE_PLANT' | 'CAN_VIEW_REPORTS' | 'CAN_MANAGE_WORKFORCE' | 'CAN_MANAGE_SWMS' | 'CAN_APPROVE_SWMS' | 'CAN_MANAGE_INDUCTIONS' | 'CAN_MANAGE_TOOLBOX' | 'CAN_MANAGE_INCIDENTS' | 'CAN_MANAGE_COMPLIANCE' | 'CAN_MANAGE_LICENCES' | 'CAN_VIEW_SAFETY_REPORTS' | 'CAN_MANAGE_ITP' | 'CAN_MANAGE_INSPECTIONS' | 'CAN_MANAGE_NCR' | 'CAN_APPROVE_HOLD_POINTS' | 'CAN_APPROVE_WITNESS_POINTS' | 'CAN_MANAGE_COMMISSIONING' | 'CAN_MANAGE_HANDOVER' | 'CAN_VIEW_QUALITY_REPORTS' | 'CAN_MANAGE_CONTRACTS' | 'CAN_MANAGE_VARIATIONS' | 'CAN_MANAGE_CLAIMS' | 'CAN_MANAGE_BUDGETS' | 'CAN_MANAGE_COMMITMENTS' | 'CAN_MANAGE_PURCHASE_ORDERS' | 'CAN_VIEW_COMMERCIAL_REPORTS' | 'CAN_MANAGE_PROGRAMME' | 'CAN_MANAGE_SCHEDULE' | 'CAN_MANAGE_CALENDAR' | 'CAN_MANAGE_DELAY' | 'CAN_APPROVE_EOT' | 'CAN_VIEW_SCHEDULE_REPORTS' | 'CAN_MANAGE_RATES' | 'CAN_MANAGE_TAKEOFFS' | 'CAN_MANAGE_BOQ' | 'CAN_MANAGE_ESTIMATES' | 'CAN_MANAGE_TENDERS' | 'CAN_VIEW_ESTIMATING_REPORTS' | 'CAN_MANAGE_SUPPLIERS' | 'CAN_MANAGE_RFQ' | 'CAN_MANAGE_DELIVERIES' | 'CAN_MANAGE_RECEIPTS' | 'CAN_VIEW_PROCUREMENT_REPORTS' | 'CAN_MANAGE_CLIENT_PORTAL' | 'CAN_RESPOND_PORTAL' | 'CAN_VIEW_PORTAL_REPORTS' | 'CAN_MANAGE_COMMS' | 'CAN_SEND_ANNOUNCEMENTS' | 'CAN_VIEW_COMMS_REPORTS' | 'CAN_MANAGE_AI' | 'CAN_VIEW_AI_AUDIT' | 'CAN_MANAGE_TALENT' | 'CAN_REQUEST_PLACEMENTS' | 'CAN_VIEW_TALENT_REPORTS' | 'CAN_MANAGE_CATALOGUES' | 'CAN_MANAGE_SELECTIONS' | 'CAN_MANAGE_LEADS' | 'CAN_VIEW_CATALOGUE_REPORTS' | 'CAN_MANAGE_VISUALS' | 'CAN_APPROVE_VISUALS' | 'CAN_VIEW_VISUAL_REPORTS' | 'CAN_MANAGE_SITES' | 'CAN_PUBLISH_SITES' | 'CAN_VIEW_SITE_REPORTS' | 'CAN_ACCESS_SUPPLIER_PORTAL' | 'CAN_SUBMIT_QUOTES' | 'CAN_SUBMIT_INVOICES' | 'CAN_UPLOAD_SUPPLIER_DOCUMENTS' | 'CAN_VIEW_SUPPLIER_PERFORMANCE' | 'CAN_MANAGE_CRM' | 'CAN_ASSIGN_LEADS' | 'CAN_VIEW_SALES_REPORTS' | 'CAN_MANAGE_GROUPS' | 'CAN_PUBLISH_TO_GROUP' | 'CAN_ADOPT_GROUP_ITEMS' | 'CAN_VIEW_GROUP_REPORTS' | 'CAN_VIEW_BACKOFFICE' | 'CAN_RUN_SCANS' | 'CAN_APPROVE_PROPOSALS' | 'CAN_EXECUTE_WORK' | 'CAN_MANAGE_STOREFRONTS' | 'CAN_PUBLISH_STOREFRONTS' | 'CAN_MANAGE_COMMUNITIES' | 'CAN_MANAGE_DISPLAY_VILLAGES' | 'CAN_VIEW_STOREFRONT_REPORTS' | 'CAN_MANAGE_MARKETPLACE' | 'CAN_VERIFY_SUPPLIERS' | 'CAN_PUBLISH_SUPPLIERS' | 'CAN_VIEW_MARKETPLACE_REPORTS' | 'CAN_MANAGE_TALENT_MARKETPLACE' | 'CAN_VERIFY_TALENT' | 'CAN_PUBLISH_TALENT' | 'CAN_VIEW_TALENT_MARKETPLACE_REPORTS' | 'CAN_MANAGE_NETWORK' | 'CAN_MANAGE_CONNECTIONS' | 'CAN_MANAGE_REFERRALS' | 'CAN_VIEW_NETWORK_REPORTS' | 'CAN_MANAGE_BI' | 'CAN_VIEW_BI' | 'CAN_VIEW_EXECUTIVE_REPORTS' | 'CAN_VIEW_NETWORK_INTELLIGENCE' | 'CAN_MANAGE_INDUSTRY_PACKS' | 'CAN_PUBLISH_INDUSTRY_PACKS' | 'CAN_VIEW_INDUSTRY_REPORTS';

export interface PermissionCatalogue {
  allPermissions: Permission[] /* at most 200 */;
  /** By role key. */
  rolePermissions: Record<string, Permission[] /* at most 200 */> /* at most 200 */;
  /** By route path. */
  pagePermissions: Record<string, Permission> /* at most 200 */;
}

export interface PinStatus {
  hasPin: boolean;
}

export interface Project {
  id: string;
  orgId: string;
  name: string;
  code: string | null;
  clientName: string | null;
  address: string | null;
  status: string;
  startDate: string | null;
  endDate: string | null;
  budgetCents: number | null;
  version: number;
  updatedAt: string;
  deletedAt: string | null;
  classification: DataClassification;
  projectType: string | null;
  tags: string[] /* at most 200 */;
  description: string | null;
  targetEndDate: string | null;
  archived: boolean;
  clientContactId: string | null;
  tenderSubmittedDate: string | null;
  awardDate: string | null;
  lotNumber: string | null;
  clientId: string | null;
  state: string | null;
  latitude: number | null;
  longitude: number | null;
  numberProvisional: boolean;
}

export interface ProjectArchiveDownload {
  /** The project number (else its id) + .hvpk */
  fileName: string;
  /** The archive's bytes. */
  base64: string;
  size: number;
}

export type ProjectNumberingMode = 'manual' | 'sequential' | 'yearly' | 'lot' | 'street';

export interface ProjectOverview {
  project: Project;
  region: AuRegion | null;
  /** Live records per kind, largest first. */
  records: TypeCount[] /* at most 200 */;
  recordTotal: number;
}

export interface ProjectPage {
  items: Project[] /* at most 200 */;
  nextCursor: string | null;
}

export interface ProjectRegisterFilter {
  /** Part of the name, number, client name or address (letter case ignored). */
  search?: string;
  /** Only projects of this status. */
  status?: string;
  /** Archived projects too (flag or status). */
  showArchived?: boolean;
}

export interface ProjectRegisterPage {
  items: ProjectRegisterRow[] /* at most 200 */;
  nextCursor: string | null;
  /** On the first page only. */
  statistics: ProjectRegisterStatistics | null;
}

export interface ProjectRegisterRow {
  project: Project;
  /** The state field, else what the address names. */
  region: AuRegion | null;
}

export interface ProjectRegisterStatistics {
  /** Projects matching the filters, every page. */
  matching: number;
  /** Projects neither archived nor deleted. */
  live: number;
  archived: number;
  /** Live projects per status. */
  byStatus: ProjectStatusCount[] /* at most 200 */;
}

export interface ProjectStatusCount {
  status: string;
  count: number;
}

export interface SaveEntityInput {
  entityType: EntityType;
  /** The record to change; a new record when left out. */
  entityId?: string;
  projectId?: string | null;
  parentId?: string | null;
  name: string;
  classification?: DataClassification;
  /** Replaces the stored data whole. */
  data?: Record<string, unknown> /* at most 200 */;
}

export interface SearchHit {
  kind: EntityType;
  id: string;
  title: string;
  subtitle: string | null;
  projectId: string | null;
  classification: string;
  updatedAt: string;
  /** The record's id, which its screen opens it by. */
  entityId: string;
}

/** The sign-in screen's device-security choices (the `security` settings section). */
export interface SecurityPrefs {
  keepSignedIn: boolean;
  rememberDevice: boolean;
  requirePin: boolean;
  /** 0 = never. */
  lockAfterMinutes: number;
  requirePasswordEveryLaunch: boolean;
}

/** A conflict the platform holds, with both copies of the record. */
export interface ServerConflict {
  conflict_id: string;
  organization_id: string;
  entity_type: string;
  entity_id: string;
  level: ConflictLevel;
  local_version: number;
  server_version: number;
  /** This device's copy. */
  local_payload: Record<string, unknown> /* at most 200 */ | null;
  /** The platform's copy. */
  server_payload: Record<string, unknown> /* at most 200 */ | null;
  /** The names of the fields that differ. */
  field_differences: string[] /* at most 200 */;
  changed_by_user_id: string;
  changed_by_device_id: string;
  status: 'OPEN' | 'RESOLVED';
  resolution: 'LOCAL' | 'SERVER' | 'MERGED' | null;
  created_at: string;
  resolved_at: string | null;
  resolved_by: string | null;
}

export type ServerConflictResolution = 'LOCAL' | 'SERVER' | 'MERGED';

export type SettingsSection = 'company' | 'general' | 'appearance' | 'offline' | 'device' | 'security' | 'data' | 'ai' | 'pilot' | 'projects';

/** The observable settings state. */
export interface SettingsState {
  settings: AppSettings;
  /** True once the stored document has been read. */
  loaded: boolean;
}

/** One signing button of a catalogue entry. */
export interface SignatureAction {
  /** A SIGNATURE_ROLES value. */
  role: string;
  label: string;
  perm?: string;
}

/** The whole queue's size per status. */
export interface SyncCounts {
  PENDING: number;
  SYNCING: number;
  COMPLETE: number;
  FAILED: number;
  CONFLICT: number;
}

/** What one drain cycle did. */
export interface SyncCycleStats {
  pushed: number;
  failed: number;
  conflicts: number;
  pulled: number;
  durationMs: number;
}

/** One line of the sync history. */
export interface SyncEvent {
  id: string;
  queueId: string | null;
  direction: 'push' | 'pull';
  /** COMPLETE, FAILED, CONFLICT, RESOLVED or RECEIVED. */
  status: string;
  message: string | null;
  recordType: string | null;
  recordId: string | null;
  createdAt: string;
}

export type SyncOperation = 'CREATE' | 'UPDATE' | 'DELETE';

/** One outgoing operation of the sync queue. */
export interface SyncQueueItem {
  /** Also the operation's idempotency key on the platform. */
  id: string;
  recordType: string;
  recordId: string;
  operation: SyncOperation;
  status: SyncStatus;
  /** The record version the change is based on. */
  version: number;
  userId: string | null;
  /** JSON text of the record. */
  payload: string | null;
  error: string | null;
  attempts: number;
  createdAt: string;
  updatedAt: string;
  syncedAt: string | null;
  conflictId: string | null;
  conflictLevel: ConflictLevel | null;
  remoteVersion: number | null;
  /** JSON text of the platform's copy. */
  remotePayload: string | null;
}

export interface SyncQueuePage {
  /** Newest change first. */
  items: SyncQueueItem[] /* at most 200 */;
  /** Where the next page starts; null at the end. */
  nextCursor: string | null;
}

/** The sync queue and history as the sync centre shows them. */
export interface SyncState {
  /** The 500 newest items by their last change. */
  items: SyncQueueItem[] /* at most 200 */;
  /** The 100 newest history lines. */
  events: SyncEvent[] /* at most 200 */;
  counts: SyncCounts;
  /** A drain cycle is in progress. */
  running: boolean;
  lastRefreshedAt: string | null;
}

/** The state of a queued operation. */
export type SyncStatus = 'PENDING' | 'SYNCING' | 'COMPLETE' | 'FAILED' | 'CONFLICT';

export interface TenantMembership {
  id: string;
  name: string;
  slug?: string;
  roles: string[] /* at most 200 */;
  current: boolean;
  /** Joined by accepting an invitation (sent when true). */
  invited?: boolean;
}

export type ThemeSetting = 'light' | 'dark' | 'system';

export interface TypeCount {
  type: EntityType;
  count: number;
}

/** The update check and install, as the page shows them. */
export interface UpdateState {
  status: 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';
  /** The pending update's version. */
  version: string | null;
  /** The pending update's release notes. */
  notes: string | null;
  error: string | null;
  /** The latest version seen. */
  latestVersion: string | null;
  /** While downloading: how much of the package has arrived. */
  progress: {
    receivedBytes: number;
    totalBytes: number | null;
  } | null;
  /** This process can install updates (the desktop window; not browser mode). */
  inHost: boolean;
}

/** One fixed list of values, in screen order. */
export interface Vocabulary {
  key: string;
  values: VocabularyValue[] /* at most 200 */;
}

export interface VocabularyValue {
  value: string;
  label: string;
}

export interface WaitingOnMe {
  /** Most urgent first. */
  items: ActionItem[] /* at most 200 */;
  byKind: {
    claim: number;
    eot: number;
    invoice_submission: number;
    variation: number;
    contract_signature: number;
    purchase_order: number;
    defect: number;
    timesheet: number;
  };
  total: number;
}

/** One lifecycle button moving data.status. */
export interface WorkflowAction {
  /** The verb, audited as entity.<type>.<action>. */
  action: string;
  label: string;
  from: string[] /* at most 200 */;
  to: string;
  /** Data fields written with the move. */
  set?: Record<string, unknown> /* at most 200 */;
  /** The permission key the button needs. */
  perm?: string;
  /** The automation step run with the move. */
  hook?: string;
  /** The step runs first and may refuse the move. */
  hookBefore?: boolean;
}

/** Every command: its arguments and its result. */
export interface CommandMap {
  'actionQueue.waitingOnMe': {
    args: Record<string, never>;
    result: WaitingOnMe;
  };
  'app_paths': {
    args: Record<string, never>;
    result: AppPaths;
  };
  /** Every catalogue entry, in catalogue order, and every vocabulary. */
  'catalogue.get': {
    args: Record<string, never>;
    result: EntityCatalogue;
  };
  /** Runs the start-up: the database, the settings, the session of the last launch. */
  'database.open': {
    args: Record<string, never>;
    result: DatabaseOpened;
  };
  /** This installation's registration. */
  'devices.current': {
    args: Record<string, never>;
    result: DeviceRegistration;
  };
  /** The devices this workspace knows. */
  'devices.list': {
    args: {
      limit?: number;
      cursor?: string | null;
    };
    result: {
      /** Newest registration first. */
      items: DeviceRegistration[] /* at most 200 */;
      nextCursor: string | null;
    };
  };
  /** Renames this device; an empty name keeps the old one. */
  'devices.rename': {
    args: {
      name: string;
    };
    result: DeviceRegistration;
  };
  /** Asks the workspace owner, through sync, to trust this device. */
  'devices.requestTrustElevation': {
    args: Record<string, never>;
    result: Record<string, never>;
  };
  /** The diagnostics export, for a download in browser mode. */
  'diagnostics.export': {
    args: Record<string, never>;
    result: {
      /** halvern-diagnostics-<milliseconds>.json */
      fileName: string;
      /** The export; never a token or a secret. */
      document: unknown;
    };
  };
  /** Inside the window: the native save dialog, then the export written where the person chose. */
  'diagnostics.saveExport': {
    args: Record<string, never>;
    result: {
      /** False when the dialog was cancelled. */
      saved: boolean;
      path: string | null;
    };
  };
  /** The database ping, host, paths, newest audit entry and AI providers. */
  'diagnostics.snapshot': {
    args: Record<string, never>;
    result: DiagnosticsSnapshot;
  };
  /** Checks the document back in as its next version. */
  'documents.checkIn': {
    args: {
      entityId: string;
      note?: string | null;
    };
    result: ModuleEntity;
  };
  /** Marks the document as checked out by the user, now. */
  'documents.checkOut': {
    args: {
      entityId: string;
    };
    result: ModuleEntity;
  };
  'host_metadata': {
    args: Record<string, never>;
    result: HostMetadata;
  };
  'identity.inviteTenantUser': {
    args: {
      email: string;
      name?: string;
      role?: string;
      /** The session's tenant when absent. */
      tenantId?: string;
    };
    result: null;
  };
  'identity.login': {
    args: {
      email: string;
      password: string;
      /** Sign in to the demo provider instead of the identity service. */
      demoOnly?: boolean;
      /** Keep the session for the next launch (default true). */
      persistSession?: boolean;
      /** The screen's security choices: stored after success, applied, and deciding whether the session is kept (then persistSession is ignored). */
      security?: SecurityPrefs;
    };
    result: AuthStateView;
  };
  'identity.logout': {
    args: Record<string, never>;
    result: AuthStateView;
  };
  'identity.myTenants': {
    args: Record<string, never>;
    result: TenantMembership[] /* at most 200 */;
  };
  'identity.signup': {
    args: {
      email: string;
      password: string;
      name: string;
      phone?: string;
      legalConsent: boolean;
      aiAcknowledged?: boolean;
      /** Keep the session for the next launch (default true). */
      persistSession?: boolean;
      /** The screen's security choices: stored after success, applied, and deciding whether the session is kept (then persistSession is ignored). */
      security?: SecurityPrefs;
    };
    result: AuthStateView;
  };
  'identity.state': {
    args: Record<string, never>;
    result: AuthStateView;
  };
  'identity.switchTenant': {
    args: {
      tenantId: string;
    };
    result: AuthStateView;
  };
  /** Writes one record to the host log. */
  'log': {
    args: {
      level: LogLevel;
      message: string;
      /** The source; "webview" when absent. */
      target?: string;
    };
    result: null;
  };
  'logging.exportText': {
    args: Record<string, never>;
    result: string;
  };
  'logging.recent': {
    args: {
      /** At most this many, newest last. */
      limit?: number;
    };
    result: LogRecord[] /* at most 200 */;
  };
  /** Probes the platform now and answers the state after the probe. */
  'network.probeNow': {
    args: Record<string, never>;
    result: NetworkState;
  };
  'network.state': {
    args: Record<string, never>;
    result: NetworkState;
  };
  /** Step 8: team members as contacts. */
  'onboarding.addTeam': {
    args: {
      workers: Array<{
        name: string;
        trade?: string;
      }> /* at most 200 */;
    };
    result: Record<string, unknown> /* at most 200 */ | null;
  };
  /** Switches to the workspace, pulls and checks again. */
  'onboarding.chooseTenant': {
    args: {
      tenantId: string;
    };
    result: FirstRunProbe;
  };
  /** Marks this device's first run finished. */
  'onboarding.complete': {
    args: Record<string, never>;
    result: null;
  };
  /** Step 7: the starter cost codes, organisation-wide. */
  'onboarding.createCostCodes': {
    args: {
      codes: string[] /* at most 200 */;
    };
    result: Record<string, unknown> /* at most 200 */ | null;
  };
  /** Step 6: the first project (geocoded when the service answers); null without a name. */
  'onboarding.createFirstProject': {
    args: {
      name?: string;
      client?: string;
      address?: string;
      /** Empty: derived from the address. */
      state?: string;
      /** The project this step made before, to change it. */
      projectId?: string;
    };
    result: Record<string, unknown> /* at most 200 */ | null;
  };
  /** What the wizard's fields start with. */
  'onboarding.defaults': {
    args: Record<string, never>;
    result: {
      companyName: string;
      isDemo: boolean;
      /** The roles the signed-in person may give an invitee. */
      inviteRoles: OnboardingChoice[] /* at most 200 */;
      numberingMode: string;
      numberingPrefix: string;
      profile: Record<string, unknown> /* at most 200 */ | null;
    };
  };
  /** Step 9: invites a user into the current workspace with a role; signing up or in with that address joins it. */
  'onboarding.invite': {
    args: {
      email: string;
      name?: string;
      /** One of the defaults' inviteRoles. */
      role: string;
    };
    result: Record<string, unknown> /* at most 200 */;
  };
  /** The wizard's choices. */
  'onboarding.options': {
    args: Record<string, never>;
    result: OnboardingOptions;
  };
  /** The business check: demo orientation, joined, picker or wizard. */
  'onboarding.probe': {
    args: Record<string, never>;
    result: FirstRunProbe;
  };
  /** Step 1: the business type, into the organisation profile. */
  'onboarding.saveBusinessType': {
    args: {
      businessType: string;
    };
    result: Record<string, unknown> /* at most 200 */ | null;
  };
  /** Step 3: the public directory listing. */
  'onboarding.saveDirectory': {
    args: {
      primaryTrade: string;
      suburb?: string;
      tagline?: string;
      directoryListed: boolean;
    };
    result: Record<string, unknown> /* at most 200 */ | null;
  };
  /** Step 2: the business identity, into the profile and company settings. */
  'onboarding.saveIdentity': {
    args: {
      name: string;
      abn?: string;
      address?: string;
      state?: string;
      phone?: string;
      email?: string;
      businessType?: string;
    };
    result: Record<string, unknown> /* at most 200 */ | null;
  };
  /** Step 4: the industry pack chosen. */
  'onboarding.saveIndustry': {
    args: {
      industry: string;
    };
    result: Record<string, unknown> /* at most 200 */ | null;
  };
  /** Step 5: project numbering. */
  'onboarding.saveNumbering': {
    args: {
      numberingMode: string;
      numberingPrefix?: string;
    };
    result: Record<string, unknown> /* at most 200 */ | null;
  };
  /** Whether this device has finished its first run. */
  'onboarding.status': {
    args: Record<string, never>;
    result: {
      firstRunComplete: boolean;
    };
  };
  'permissions.catalogue': {
    args: Record<string, never>;
    result: PermissionCatalogue;
  };
  /** Keyboard or pointer activity on the page: restarts the inactivity watch. */
  'pin.activity': {
    args: Record<string, never>;
    result: null;
  };
  /** Removes the app PIN; when a PIN is required the setup is asked for again. */
  'pin.clear': {
    args: Record<string, never>;
    result: AuthStateView;
  };
  /** Sets the app PIN (4 to 8 digits) and ends a pending PIN setup. */
  'pin.set': {
    args: {
      pin: string;
      /** The PIN typed again; refused when it differs. */
      confirm?: string;
    };
    result: AuthStateView;
  };
  /** Whether an app PIN is set on this device. */
  'pin.status': {
    args: Record<string, never>;
    result: PinStatus;
  };
  /** Unlocks the locked app with the PIN; a wrong one answers "Incorrect PIN". */
  'pin.unlock': {
    args: {
      pin: string;
    };
    result: AuthStateView;
  };
  'policy.classificationMatrix': {
    args: Record<string, never>;
    result: ClassificationMatrixRow[] /* at most 200 */;
  };
  'projects.assessDeletion': {
    args: {
      projectId: string;
    };
    result: DeletionAssessment;
  };
  /** Soft-deletes the project and its active records, all or nothing; refused while it holds protected records. */
  'projects.delete': {
    args: {
      projectId: string;
    };
    result: Project;
  };
  /** The project's Project Safe archive, for a download in browser mode. */
  'projects.exportArchive': {
    args: {
      projectId: string;
    };
    result: ProjectArchiveDownload;
  };
  /** The site coordinates of an address from the public geocoder; null when it finds none or cannot be reached. */
  'projects.geocode': {
    args: {
      address: string;
    };
    result: GeocodeHit | null;
  };
  /** One project with its records counted per kind; null when it is not shown here. */
  'projects.get': {
    args: {
      projectId: string;
    };
    result: ProjectOverview | null;
  };
  /** The project register: projects this device may show, most recently changed first, a page at a time. */
  'projects.list': {
    args: {
      filter?: ProjectRegisterFilter;
      page?: PageRequest;
    };
    result: ProjectRegisterPage;
  };
  /** Deleted projects, for the Deleted Items screen. */
  'projects.listDeleted': {
    args: {
      page?: PageRequest;
    };
    result: ProjectPage;
  };
  'projects.restore': {
    args: {
      projectId: string;
    };
    result: Project;
  };
  /** Creates a project (with its default folders) or changes one. */
  'projects.save': {
    args: {
      /** The fields to set; with an id, the stored project is changed. */
      project: Record<string, unknown> /* at most 200 */;
    };
    result: Project;
  };
  /** Inside the window: the native save dialog, then the project's archive written where the person chose. */
  'projects.saveArchive': {
    args: {
      projectId: string;
    };
    result: {
      /** False when the dialog was cancelled. */
      saved: boolean;
      path: string | null;
    };
  };
  'projects.setArchived': {
    args: {
      projectId: string;
      archived: boolean;
    };
    result: Project;
  };
  'secure_store_delete': {
    args: {
      /** The page's own key; the application's keys are refused. */
      key: string;
    };
    result: null;
  };
  'secure_store_get': {
    args: {
      /** The page's own key; the application's keys are refused. */
      key: string;
    };
    result: string | null;
  };
  'secure_store_set': {
    args: {
      /** The page's own key; the application's keys are refused. */
      key: string;
      value: string;
    };
    result: null;
  };
  'settings.get': {
    args: Record<string, never>;
    result: SettingsState;
  };
  'settings.resetToDefaults': {
    args: Record<string, never>;
    result: AppSettings;
  };
  /** Changes fields of one section; the answer holds the values as stored (normalised). */
  'settings.setSection': {
    args: {
      section: SettingsSection;
      /** The fields to change, by name. */
      patch: Record<string, unknown> /* at most 200 */;
    };
    result: AppSettings;
  };
  /** Writes an audit entry that the conflict was reviewed. */
  'sync.auditConflict': {
    args: {
      /** The platform's conflict id. */
      conflictId: string;
    };
    result: null;
  };
  /** Removes every completed item from the queue. */
  'sync.clearCompleted': {
    args: Record<string, never>;
    result: {
      removed: number;
    };
  };
  /** Names a conflict's record, the person and the device that changed it, from what this device holds. */
  'sync.conflictDetail': {
    args: {
      entityType: string;
      entityId: string;
      changedByUserId: string;
      changedByDeviceId: string;
      /** This device's copy, for a title when the record is not stored here. */
      localPayload?: unknown;
      /** The platform's copy, likewise. */
      serverPayload?: unknown;
    };
    result: ConflictDetail;
  };
  /** The platform's open conflicts. */
  'sync.conflicts': {
    args: Record<string, never>;
    result: {
      conflicts: ServerConflict[] /* at most 200 */;
    };
  };
  /** Removes a parked operation; false when it was gone already. */
  'sync.discardParked': {
    args: {
      /** The parked operation's id. */
      id: string;
    };
    result: boolean;
  };
  /** The platform's conflict as a file to download; the export is audited. */
  'sync.exportConflict': {
    args: {
      /** The platform's conflict id. */
      conflictId: string;
    };
    result: {
      fileName: string;
      /** Indented JSON. */
      json: string;
    };
  };
  /** The pulled operations this device parked, a page at a time. */
  'sync.parked': {
    args: {
      limit?: number;
      cursor?: string | null;
    };
    result: ParkedOperationPage;
  };
  /** Reads the whole sync queue a page at a time. */
  'sync.queue': {
    args: {
      /** Only these statuses; every one when absent. */
      statuses?: SyncStatus[] /* at most 5 */;
      /** Keeps items whose record type, record id, payload, error or operation contain it, ignoring case. */
      search?: string;
      limit?: number;
      cursor?: string | null;
    };
    result: SyncQueuePage;
  };
  /** Decides a queued conflict, on the platform too when the platform raised it (the conflict stays open when the platform cannot take the decision); false when the item was not in conflict. */
  'sync.resolveConflict': {
    args: {
      /** The queued operation's id. */
      id: string;
      /** local keeps the device's copy, remote the platform's. */
      resolution: ConflictResolutionChoice;
    };
    result: boolean;
  };
  /** Decides a conflict on the platform; this device's queued change for it is settled, and the decided record reaches every device with its next pull. */
  'sync.resolveServerConflict': {
    args: {
      /** The platform's conflict id. */
      conflictId: string;
      /** LOCAL keeps the device's copy, SERVER the platform's, MERGED the merged record. */
      resolution: ServerConflictResolution;
      /** The merged record (an object), for MERGED only. */
      mergedPayload?: unknown;
    };
    result: {
      conflict: ServerConflict;
      serverVersion: number;
      /** How many of this device's queued conflicts it settled. */
      settled: number;
    };
  };
  /** Queues the operation again (with a fresh set of attempts when it used them all) and runs a cycle. */
  'sync.retry': {
    args: {
      /** The queued operation's id. */
      id: string;
    };
    result: null;
  };
  /** Takes a parked operation again; it stays parked (with the error) when it still cannot be taken. */
  'sync.retryParked': {
    args: {
      /** The parked operation's id. */
      id: string;
    };
    result: {
      /** What became of it: applied, skipped, … */
      decision: string;
    };
  };
  /** Runs one drain cycle, failed items included; null when none could run (one is running, offline, a demo session). */
  'sync.runNow': {
    args: Record<string, never>;
    result: SyncCycleStats | null;
  };
  /** Reads the sync state now and answers it. */
  'sync.state': {
    args: Record<string, never>;
    result: SyncState;
  };
  /** Starts the session's usage statistics: session_start and the day's heartbeat, once per launch. */
  'telemetry.start': {
    args: {
      /** The web view's language. */
      locale: string;
      /** The operating system's time zone name. */
      timeZone: string;
    };
    result: Record<string, never>;
  };
  /** Counts an uncaught error or unhandled failure in the web view. */
  'telemetry.trackCrash': {
    args: {
      kind: 'error' | 'unhandledrejection';
      /** The error's text; ids and addresses are taken out. */
      message: string;
    };
    result: Record<string, never>;
  };
  /** Counts a screen view. */
  'telemetry.trackScreen': {
    args: {
      /** The route path; ids are taken out. */
      path: string;
    };
    result: Record<string, never>;
  };
  /** Opens a timesheet for today, clocked in now. */
  'timesheets.clockIn': {
    args: {
      projectId?: string | null;
    };
    result: ModuleEntity;
  };
  /** Closes the user's open timesheet; null when none is open. */
  'timesheets.clockOut': {
    args: Record<string, never>;
    result: ModuleEntity | null;
  };
  /** Asks the update endpoint for a newer version (desktop window only). */
  'updates.check': {
    args: Record<string, never>;
    result: UpdateState;
  };
  /** Forgets the pending update. */
  'updates.dismiss': {
    args: Record<string, never>;
    result: UpdateState;
  };
  /** Downloads, verifies and installs the pending update, then restarts into it. */
  'updates.install': {
    args: Record<string, never>;
    result: UpdateState;
  };
  /** The update state. */
  'updates.state': {
    args: Record<string, never>;
    result: UpdateState;
  };
  /** The project's latest audit entries, newest first. */
  'workspace.activityForProject': {
    args: {
      projectId: string;
      limit?: number;
    };
    result: AuditEvent[] /* at most 200 */;
  };
  'workspace.getEntity': {
    args: {
      entityType: EntityType;
      entityId: string;
    };
    result: ModuleEntity | null;
  };
  /** Archives, restores, deletes or undeletes a record. */
  'workspace.lifecycleEntity': {
    args: {
      entityType: EntityType;
      entityId: string;
      action: LifecycleAction;
    };
    result: ModuleEntity;
  };
  /** Deleted records (archived ones left out). */
  'workspace.listDeletedEntities': {
    args: {
      page?: PageRequest;
    };
    result: ModuleEntityPage;
  };
  /** The records this device may hold, newest change first, one page at a time. */
  'workspace.listEntities': {
    args: {
      filter?: EntityFilter;
      page?: PageRequest;
    };
    result: ModuleEntityPage;
  };
  /** Starts a fresh approval cycle of a record that is immutable when signed. */
  'workspace.newRevision': {
    args: {
      entityType: EntityType;
      entityId: string;
    };
    result: ModuleEntity;
  };
  /** Runs a workflow action of the record's catalogue entry and answers the saved record. */
  'workspace.runWorkflowAction': {
    args: {
      entityType: EntityType;
      entityId: string;
      /** The action word of the entry's workflow. */
      action: string;
    };
    result: ModuleEntity;
  };
  /** Creates the record, or changes the stored one with the same type and entityId. */
  'workspace.saveEntity': {
    args: {
      input: SaveEntityInput;
    };
    result: ModuleEntity;
  };
  /** Projects and records whose name or text contains q (letter case ignored), newest first. */
  'workspace.searchAll': {
    args: {
      q: string;
      /** Only these kinds (PROJECT for projects). */
      types?: EntityType[] /* at most 200 */;
      classification?: DataClassification;
      /** At most this many hits (1 to 1000; 200). */
      limit?: number;
    };
    result: SearchHit[] /* at most 200 */;
  };
  /** Signs the record as the current user in the role; one signature per role and user. */
  'workspace.signEntity': {
    args: {
      entityType: EntityType;
      entityId: string;
      /** A signing role of the entry (SIGNATURE_ROLES). */
      role: string;
    };
    result: ModuleEntity;
  };
  'workspace.transitionEntity': {
    args: {
      entityType: EntityType;
      entityId: string;
      /** The workflow action word, recorded in the audit trail. */
      action: string;
      /** The new status. */
      to: string;
      /** Fields set with the move. */
      extraData?: Record<string, unknown> /* at most 200 */;
    };
    result: ModuleEntity;
  };
}

/** The commands the page may call; the core refuses every other one. */
export const PAGE_COMMANDS = [
  'actionQueue.waitingOnMe',
  'app_paths',
  'catalogue.get',
  'database.open',
  'devices.current',
  'devices.list',
  'devices.rename',
  'devices.requestTrustElevation',
  'diagnostics.export',
  'diagnostics.saveExport',
  'diagnostics.snapshot',
  'documents.checkIn',
  'documents.checkOut',
  'host_metadata',
  'identity.inviteTenantUser',
  'identity.login',
  'identity.logout',
  'identity.myTenants',
  'identity.signup',
  'identity.state',
  'identity.switchTenant',
  'log',
  'logging.exportText',
  'logging.recent',
  'network.probeNow',
  'network.state',
  'onboarding.addTeam',
  'onboarding.chooseTenant',
  'onboarding.complete',
  'onboarding.createCostCodes',
  'onboarding.createFirstProject',
  'onboarding.defaults',
  'onboarding.invite',
  'onboarding.options',
  'onboarding.probe',
  'onboarding.saveBusinessType',
  'onboarding.saveDirectory',
  'onboarding.saveIdentity',
  'onboarding.saveIndustry',
  'onboarding.saveNumbering',
  'onboarding.status',
  'permissions.catalogue',
  'pin.activity',
  'pin.clear',
  'pin.set',
  'pin.status',
  'pin.unlock',
  'policy.classificationMatrix',
  'projects.assessDeletion',
  'projects.delete',
  'projects.exportArchive',
  'projects.geocode',
  'projects.get',
  'projects.list',
  'projects.listDeleted',
  'projects.restore',
  'projects.save',
  'projects.saveArchive',
  'projects.setArchived',
  'secure_store_delete',
  'secure_store_get',
  'secure_store_set',
  'settings.get',
  'settings.resetToDefaults',
  'settings.setSection',
  'sync.auditConflict',
  'sync.clearCompleted',
  'sync.conflictDetail',
  'sync.conflicts',
  'sync.discardParked',
  'sync.exportConflict',
  'sync.parked',
  'sync.queue',
  'sync.resolveConflict',
  'sync.resolveServerConflict',
  'sync.retry',
  'sync.retryParked',
  'sync.runNow',
  'sync.state',
  'telemetry.start',
  'telemetry.trackCrash',
  'telemetry.trackScreen',
  'timesheets.clockIn',
  'timesheets.clockOut',
  'updates.check',
  'updates.dismiss',
  'updates.install',
  'updates.state',
  'workspace.activityForProject',
  'workspace.getEntity',
  'workspace.lifecycleEntity',
  'workspace.listDeletedEntities',
  'workspace.listEntities',
  'workspace.newRevision',
  'workspace.runWorkflowAction',
  'workspace.saveEntity',
  'workspace.searchAll',
  'workspace.signEntity',
  'workspace.transitionEntity',
] as const;

export type PageCommandName = (typeof PAGE_COMMANDS)[number];

/** Every event the core publishes to the page, with its payload. */
export interface EventMap {
  /** Every change of the authentication state. */
  'auth://state': AuthStateView;
  /** Host log records, as they are written. */
  'log://log': HostLogRecord;
  /** Every change of the network state. */
  'network://state': NetworkState;
  /** Every change of the settings state. */
  'settings://state': SettingsState;
  /** Every change of the sync queue or history. */
  'sync://state': SyncState;
  /** Every change of the update state. */
  'updates://state': UpdateState;
}
