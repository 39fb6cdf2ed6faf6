// The generic entity screen and the small display pieces every record screen shares.
export { EntityPage, SEARCH_DEBOUNCE_MS, type ActionRunner, type ExtraRowAction } from './EntityPage';
export { EntityLink } from './EntityLink';
export { ProjectSelect } from './ProjectSelect';
export { entityHref, parseEntityUri, ENTITY_ROUTES } from './links';
export { formatBytes, money, relativeTime, shortDate } from './format';
export { classificationTone, statusText, statusTone, DEVICE_TRUST_STATUS, PROJECT_STATUS, SYNC_STATUS, type StatusTable } from './tones';
export { plantStats, taskStats, utcToday, type StatCard } from './stats';
export { useAllEntities } from './data';
export { loadCatalogue, useCatalogue } from './catalogue';
export type { Catalogue, EntityConfig, EntityRecord, FieldDef, ScreenUser, SignatureAction, Vocabulary, WorkflowAction } from './types';
