import type { EntityType } from '../../bridge';

/** Figures a screen shows above its list. */
export type ScreenStats = 'tasks' | 'plant';

/** A shell route whose whole screen is the entity screen of one or more catalogue entries. */
export interface EntityScreen {
  path: string;
  /** The window title while the screen is open. */
  title: string;
  /** The entries shown one under another, in this order. */
  entityTypes: readonly EntityType[];
  stats?: ScreenStats;
}

/** The routes served by the entity screen; adding a row adds the screen and its sidebar entry. */
export const ENTITY_SCREENS: readonly EntityScreen[] = [
  { path: '/photos', title: 'Photos', entityTypes: ['PHOTO'] },
  { path: '/rfis', title: 'RFIs', entityTypes: ['RFI'] },
  { path: '/notes', title: 'Notes', entityTypes: ['NOTE'] },
  { path: '/tasks', title: 'Tasks', entityTypes: ['TASK'], stats: 'tasks' },
  { path: '/plant', title: 'Plant & Equipment', entityTypes: ['PLANT_ASSET'], stats: 'plant' },
];
