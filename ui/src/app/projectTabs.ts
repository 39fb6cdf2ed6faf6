import { collectProjectTabs, registerProjectTabs, type ProjectTab } from '../shared/projectTabs';

/**
 * Every area's project tabs, collected from `features/<area>/projectTabs.ts`
 * at build time, as the routes are: an area adds its tab to the project
 * workspace without an edit here or there.
 */
const modules = import.meta.glob<{ projectTabs: readonly ProjectTab[] }>('../features/*/projectTabs.ts', { eager: true });

registerProjectTabs(collectProjectTabs(modules));
