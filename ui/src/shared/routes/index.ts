import type { ComponentType, LazyExoticComponent } from 'react';
import type { Permission } from '../../bridge';

/** Where a screen appears in the navigation. Groups are ordered by the lowest `order` among their entries. */
export interface NavEntry {
  group: string;
  label: string;
  order: number;
}

/**
 * One screen a feature contributes. Each feature folder exports its entries
 * as `routes` from its `routes.ts`, and the shell collects them all: adding a
 * screen never touches a shared file.
 */
export interface RouteEntry {
  /** The hash route, "/settings" for "#/settings". */
  path: string;
  /** The screen's name, shown in the window title. */
  title: string;
  /** The navigation entry, or null for a screen reached only by links. */
  nav: NavEntry | null;
  /**
   * The permission key the screen requires, or null for one open to
   * everyone. It must be the key the core's page permission table names for
   * this path; the route gate refuses to open a screen where the two differ.
   */
  permission: Permission | null;
  /** The screen, loaded when first shown: `lazy(() => import('./SomeScreen'))`. */
  screen: LazyExoticComponent<ComponentType>;
}

/** Declares a feature's routes; only there to type the table where it is written. */
export function defineRoutes(entries: readonly RouteEntry[]): readonly RouteEntry[] {
  return entries;
}
