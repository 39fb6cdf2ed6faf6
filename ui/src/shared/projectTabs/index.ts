import type { ComponentType, LazyExoticComponent } from 'react';
import type { EntityType, Permission, Project } from '../../bridge';

/** What a tab's own screen is given: the project it is opened on. */
export interface ProjectTabProps {
  project: Project;
}

/**
 * One tab of the project workspace. An area contributes its tabs from its
 * own folder (`features/<area>/projectTabs.ts`, exporting `projectTabs`), so
 * a new area adds a tab without an edit to the workspace. A tab either shows
 * the entity screen of one record kind limited to the project (records made
 * there belong to it), or a screen of its own.
 */
export type ProjectTab = {
  /** Unique among the tabs; also the tab's address ("#/projects/p-1?tab=notes"). */
  key: string;
  label: string;
  /** Shown only to a session holding it; every session when left out. */
  permission?: Permission;
} & ({ entityType: EntityType; screen?: never } | { screen: LazyExoticComponent<ComponentType<ProjectTabProps>>; entityType?: never });

/**
 * The order of the tabs a person finds on every project. A contributed tab
 * not named here comes after these, in the order it was found.
 */
export const PROJECT_TAB_ORDER: readonly string[] = [
  'overview',
  'documents',
  'photos',
  'diary',
  'rfis',
  'notes',
  'timesheets',
  'tasks',
  'defects',
  'plant',
  'workforce',
  'swms',
  'inductions',
  'toolbox',
  'incidents',
  'observations',
  'inspections',
  'ncrs',
  'itps',
  'commercial',
  'programme',
  'audit',
  'project-safe',
  'activity',
];

/** Declares an area's tabs; only there to type the table where it is written. */
export function defineProjectTabs(tabs: readonly ProjectTab[]): readonly ProjectTab[] {
  return tabs;
}

/** Orders the contributed tabs; two areas claiming one key is a mistake the page must not hide. */
export function collectProjectTabs(contributions: Record<string, { projectTabs?: readonly ProjectTab[] }>): readonly ProjectTab[] {
  const byKey = new Map<string, ProjectTab>();
  for (const [file, contribution] of Object.entries(contributions)) {
    if (!Array.isArray(contribution.projectTabs)) throw new Error(`${file} does not export its tabs as "projectTabs"`);
    for (const tab of contribution.projectTabs) {
      const claimed = byKey.get(tab.key);
      if (claimed) throw new Error(`Two project tabs claim the key ${tab.key}: "${claimed.label}" and "${tab.label}"`);
      byKey.set(tab.key, tab);
    }
  }
  const rank = (tab: ProjectTab) => {
    const index = PROJECT_TAB_ORDER.indexOf(tab.key);
    return index === -1 ? PROJECT_TAB_ORDER.length : index;
  };
  return [...byKey.values()].map((tab, found) => ({ tab, found })).sort((a, b) => rank(a.tab) - rank(b.tab) || a.found - b.found).map(({ tab }) => tab);
}

let registered: readonly ProjectTab[] = [];

/** Called once by the shell with every area's contribution. */
export function registerProjectTabs(tabs: readonly ProjectTab[]): void {
  registered = tabs;
}

/** The tabs of the project workspace, in their order. */
export function projectTabs(): readonly ProjectTab[] {
  return registered;
}
