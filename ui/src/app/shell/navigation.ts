import type { Permission } from '../../bridge';

/**
 * One sidebar entry. `module` names the product module the entry belongs
 * to (hidden with it by the industry profile); `term` is the terminology key
 * whose industry word replaces the label.
 */
export interface NavItem {
  path: string;
  label: string;
  module?: string;
  term?: string;
}

export interface NavSection {
  heading: string;
  entries: readonly NavItem[];
}

/** An Administration entry, listed only to a session holding its permission (null: listed to everyone). */
export interface AdminItem {
  path: string;
  label: string;
  permission: Permission | null;
}

/** Gives every entry of a run the same module key. */
function inModule(module: string, entries: ReadonlyArray<Omit<NavItem, 'module'>>): NavItem[] {
  return entries.map((entry) => ({ ...entry, module }));
}

/** The entries above the groups, shown whenever their screen exists. */
export const TOP_ITEMS: readonly NavItem[] = [
  { path: '/', label: 'Dashboard' },
  { path: '/search', label: 'Search' },
];

/** The twelve groups of the sidebar, in their order. */
export const NAV_SECTIONS: readonly NavSection[] = [
  {
    heading: 'Jobs',
    entries: [
      { path: '/projects', label: 'Projects', term: 'projects' },
      { path: '/diary', label: 'Site Diary' },
      { path: '/photos', label: 'Photos' },
      { path: '/documents', label: 'Documents' },
      { path: '/rfis', label: 'RFIs' },
      { path: '/tasks', label: 'Tasks' },
      { path: '/defects', label: 'Defects' },
      { path: '/notes', label: 'Notes' },
    ],
  },
  {
    heading: 'Clients & Sales',
    entries: [
      ...inModule('crm', [
        { path: '/contacts', label: 'Contacts' },
        { path: '/clients', label: 'Clients' },
        { path: '/crm', label: 'CRM' },
        { path: '/crm/pipeline', label: 'Pipeline' },
        { path: '/crm/precon', label: 'Preconstruction' },
      ]),
      ...inModule('catalogue', [
        { path: '/brochures', label: 'Brochures' },
        { path: '/brochures/selections', label: 'Selections' },
        { path: '/brochures/leads', label: 'Leads' },
        { path: '/visual', label: 'Visual Assets' },
        { path: '/visual/library', label: 'Visual Library' },
      ]),
      ...inModule('portal', [
        { path: '/portal', label: 'Client Portal' },
        { path: '/portal/documents', label: 'Portal Documents' },
        { path: '/portal/records', label: 'Portal Records' },
        { path: '/portal/chat', label: 'Conversations' },
        { path: '/portal/admin', label: 'Portal Admin' },
      ]),
    ],
  },
  {
    heading: 'Scheduling',
    entries: inModule('scheduling', [
      { path: '/schedule', label: 'Schedule' },
      { path: '/schedule/programmes', label: 'Programmes' },
      { path: '/schedule/activities', label: 'Activities' },
      { path: '/schedule/calendar', label: 'Calendar' },
      { path: '/schedule/delays', label: 'Delays & EOTs' },
    ]),
  },
  {
    heading: 'People & Safety',
    entries: [
      { path: '/workforce', label: 'Workforce', module: 'workforce' },
      { path: '/workers', label: 'Workers', module: 'workforce', term: 'workers' },
      { path: '/timesheets', label: 'Timesheets' },
      { path: '/payroll', label: 'Payroll' },
      { path: '/plant', label: 'Plant', module: 'assets' },
      ...inModule('safety', [
        { path: '/safety', label: 'Safety' },
        { path: '/safety/swms', label: 'SWMS' },
        { path: '/safety/inductions', label: 'Inductions' },
        { path: '/safety/toolbox', label: 'Toolbox' },
        { path: '/safety/observations', label: 'Observations' },
        { path: '/safety/incidents', label: 'Incidents' },
        { path: '/safety/compliance', label: 'Compliance' },
      ]),
    ],
  },
  {
    heading: 'Quality',
    entries: inModule('quality', [
      { path: '/quality', label: 'Quality' },
      { path: '/quality/itps', label: 'ITPs' },
      { path: '/quality/inspections', label: 'Inspections' },
      { path: '/quality/checklists', label: 'Checklists' },
      { path: '/quality/hold-points', label: 'Hold Points' },
      { path: '/quality/ncrs', label: 'NCRs' },
      { path: '/quality/commissioning', label: 'Commissioning' },
      { path: '/quality/handover', label: 'Handover' },
    ]),
  },
  {
    heading: 'Estimating',
    entries: inModule('estimating', [
      { path: '/estimating', label: 'Estimating' },
      { path: '/estimating/takeoffs', label: 'Takeoffs' },
      { path: '/estimating/boq', label: 'BoQs' },
      { path: '/estimating/tenders', label: 'Tenders' },
      { path: '/estimating/rates', label: 'Rate Library' },
    ]),
  },
  {
    heading: 'Procurement',
    entries: inModule('procurement', [
      { path: '/suppliers', label: 'Suppliers' },
      { path: '/procurement', label: 'Procurement' },
      { path: '/procurement/rfqs', label: 'RFQs & Quotes' },
      { path: '/procurement/orders', label: 'Purchase Orders' },
      { path: '/procurement/deliveries', label: 'Deliveries' },
      { path: '/procurement/contracts', label: 'Supplier Contracts' },
      { path: '/supplier-portal', label: 'Supplier Portal' },
      { path: '/supplier-portal/docs', label: 'Supplier Docs' },
    ]),
  },
  {
    heading: 'Contracts & Accounts',
    entries: inModule('commercial', [
      { path: '/commercial', label: 'Commercial' },
      { path: '/commercial/contracts', label: 'Contracts' },
      { path: '/commercial/invoices', label: 'Invoices' },
      { path: '/commercial/job-costing', label: 'Job Costing' },
      { path: '/commercial/cost-codes', label: 'Cost Codes' },
      { path: '/commercial/cost-centre-banks', label: 'Cost Centre Banks' },
      { path: '/commercial/accounts', label: 'Chart of Accounts' },
      { path: '/commercial/journals', label: 'Journals' },
      { path: '/commercial/trial-balance', label: 'Trial Balance' },
      { path: '/commercial/ledger', label: 'General Ledger' },
      { path: '/commercial/reports', label: 'Financial Reports' },
      { path: '/commercial/bank-rec', label: 'Bank Reconciliation' },
      { path: '/commercial/opening-balances', label: 'Opening Balances' },
      { path: '/commercial/variations', label: 'Variations' },
      { path: '/commercial/claims', label: 'Claims' },
      { path: '/commercial/budgets', label: 'Budgets' },
      { path: '/commercial/commitments', label: 'Commitments' },
    ]),
  },
  {
    heading: 'Marketing & Storefronts',
    entries: inModule('storefronts', [
      { path: '/storefronts', label: 'Storefronts' },
      { path: '/storefronts/catalogue', label: 'Packages' },
      { path: '/storefronts/places', label: 'Places' },
      { path: '/sites', label: 'Websites' },
      { path: '/sites/pages', label: 'Site Pages' },
    ]),
  },
  {
    heading: 'Marketplace & Network',
    entries: [
      ...inModule('marketplace', [
        { path: '/marketplace', label: 'Marketplace' },
        { path: '/marketplace/admin', label: 'Market Admin' },
      ]),
      ...inModule('workforce', [
        { path: '/talent', label: 'Talent Pool' },
        { path: '/talent/requests', label: 'Requests' },
        { path: '/talent/matches', label: 'Matches' },
      ]),
      ...inModule('marketplace', [
        { path: '/talent-market', label: 'Talent Market' },
        { path: '/talent-market/admin', label: 'Talent Mkt Admin' },
      ]),
      ...inModule('network', [
        { path: '/network', label: 'Network' },
        { path: '/network/admin', label: 'Network Admin' },
      ]),
      ...inModule('group', [
        { path: '/group', label: 'Groups' },
        { path: '/group/library', label: 'Shared Library' },
      ]),
    ],
  },
  {
    heading: 'Comms & AI',
    entries: [
      ...inModule('comms', [
        { path: '/comms', label: 'Communications' },
        { path: '/comms/threads', label: 'Threads' },
        { path: '/comms/subscriptions', label: 'Subscriptions' },
      ]),
      ...inModule('ai', [
        { path: '/ai', label: 'AI Assistants' },
        { path: '/ai/audit', label: 'AI Audit' },
        { path: '/backoffice', label: 'AI Back Office' },
        { path: '/backoffice/risks', label: 'Risk Register' },
      ]),
    ],
  },
  {
    heading: 'Insights & Industry',
    entries: [
      ...inModule('bi', [
        { path: '/bi', label: 'Intelligence' },
        { path: '/bi/admin', label: 'BI Admin' },
      ]),
      { path: '/reports', label: 'Reports' },
      ...inModule('industry', [
        { path: '/industry', label: 'Industry' },
        { path: '/industry/admin', label: 'Industry Admin' },
      ]),
    ],
  },
  {
    heading: 'System',
    entries: [
      { path: '/transfers', label: 'Transfer Center' },
      { path: '/sync', label: 'Sync Center' },
      { path: '/devices', label: 'Devices' },
      { path: '/diagnostics', label: 'Diagnostics' },
      { path: '/import', label: 'Import Data' },
      { path: '/settings', label: 'Settings' },
    ],
  },
];

export const ADMIN_HEADING = 'Administration';

/** The Administration group, after the twelve, with the permission each entry needs to be listed. */
export const ADMIN_ITEMS: readonly AdminItem[] = [
  { path: '/admin/devices', label: 'Device Registry', permission: 'CAN_MANAGE_DEVICES' },
  { path: '/admin/conflicts', label: 'Conflict Center', permission: 'CAN_RESOLVE_CONFLICTS' },
  { path: '/admin/governance', label: 'Data Governance', permission: 'org:manage' },
  { path: '/admin/policies', label: 'Offline Policies', permission: 'org:manage' },
  { path: '/admin/rules', label: 'Classification Rules', permission: null },
  { path: '/admin/project-safe', label: 'Project Safe', permission: 'CAN_EXPORT' },
  { path: '/admin/audit', label: 'Audit Review', permission: 'audit:read' },
  { path: '/admin/access', label: 'Access Grants', permission: 'CAN_MANAGE_TRUST' },
  { path: '/admin/deleted', label: 'Deleted Items', permission: 'CAN_DELETE' },
];

/**
 * Landing pages of a family of screens: highlighted only when they are the
 * current screen, so that the sub-screen's own entry is the one that stands out.
 */
export const EXACT_MATCH_PATHS: ReadonlySet<string> = new Set([
  '/',
  '/crm',
  '/brochures',
  '/visual',
  '/portal',
  '/schedule',
  '/estimating',
  '/procurement',
  '/supplier-portal',
  '/commercial',
  '/storefronts',
  '/sites',
  '/marketplace',
  '/talent',
  '/talent-market',
  '/network',
  '/group',
  '/comms',
  '/ai',
  '/backoffice',
  '/bi',
  '/industry',
]);
