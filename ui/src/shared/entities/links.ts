import type { EntityType } from '../../bridge';

/** The register screen of each linkable record type. */
export const ENTITY_ROUTES: Readonly<Partial<Record<EntityType, string>>> = {
  CONTACT: '/contacts',
  SUPPLIER: '/suppliers',
  ESTIMATE: '/estimating',
  TAKEOFF: '/estimating/takeoffs',
  BOQ: '/estimating/boq',
  RATE_ITEM: '/estimating/rates',
  HOUSE_DESIGN: '/brochures',
  LEAD: '/brochures/leads',
  OPPORTUNITY: '/crm/pipeline',
  COST_CODE: '/commercial/cost-codes',
  BUDGET: '/commercial/budgets',
  RFQ: '/procurement/rfqs',
  RFQ_RESPONSE: '/procurement/rfqs',
  SUPPLIER_QUOTE: '/procurement/rfqs',
  SUPPLIER_INVOICE: '/commercial/invoices',
  COMMITMENT: '/commercial/commitments',
  PURCHASE_ORDER: '/procurement/orders',
  GOODS_RECEIPT: '/procurement/deliveries',
  CONTRACT: '/commercial/contracts',
  VARIATION: '/commercial/variations',
  PROGRESS_CLAIM: '/commercial/claims',
  INVOICE: '/commercial/invoices',
  DIARY_ENTRY: '/diary',
  SCHEDULE_ACTIVITY: '/schedule/activities',
  PROGRAMME: '/schedule/programmes',
  DELAY_EVENT: '/schedule/delays',
  TIMESHEET: '/timesheets',
  LABOUR_ALLOCATION: '/workforce',
  WEATHER: '/diary',
  WORKER_AVAILABILITY: '/workforce',
  CREW: '/workforce',
  PAYROLL_RUN: '/payroll',
  TASK: '/tasks',
  DEFECT: '/defects',
  RFI: '/rfis',
  DOCUMENT: '/documents',
  INCIDENT: '/safety/incidents',
  NCR: '/quality/ncrs',
  INSPECTION: '/quality/inspections',
  TIMELINE_EVENT: '/portal',
};

/**
 * The screen address of a record, or null when there is none to open: a
 * project opens its workspace, a record of a linkable type its register with
 * the record in focus.
 */
export function entityHref(entityType: string, entityId: string | null | undefined): string | null {
  if (!entityId) return null;
  if (entityType === 'PROJECT') return `/projects/${encodeURIComponent(entityId)}`;
  const route = Object.prototype.hasOwnProperty.call(ENTITY_ROUTES, entityType) ? ENTITY_ROUTES[entityType as EntityType] : undefined;
  return route ? `${route}?focus=${encodeURIComponent(entityId)}` : null;
}

const ENTITY_URI = /^entity:\/\/([A-Za-z_]+)\/(.+)$/;

/** Reads a text of the form entity://TYPE/ID; anything else gives null. */
export function parseEntityUri(uri: string): { entityType: string; entityId: string } | null {
  const match = ENTITY_URI.exec(uri);
  return match?.[1] && match[2] ? { entityType: match[1].toUpperCase(), entityId: match[2] } : null;
}
