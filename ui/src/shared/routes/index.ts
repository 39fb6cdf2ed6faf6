import { createContext, useContext, type ComponentType, type LazyExoticComponent } from 'react';
import type { Permission } from '../../bridge';

/**
 * One screen a feature contributes. Each feature folder exports its entries
 * as `routes` from its `routes.ts`, and the shell collects them all: adding a
 * screen never touches a shared file. The sidebar shows the entry for a path
 * as soon as some feature contributes its screen.
 */
export interface RouteEntry {
  /**
   * The hash route, "/settings" for "#/settings". A segment starting with ":"
   * matches any one segment and is handed to the screen by that name
   * ("/projects/:projectId").
   */
  path: string;
  /** The screen's name, shown in the window title. */
  title: string;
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

/** The values of the current route's ":name" segments, provided by the shell around the screen. */
export const RouteParamsContext = createContext<Readonly<Record<string, string>>>({});

/** The current screen's route parameters ("/projects/:projectId" at "#/projects/p-1" gives { projectId: "p-1" }). */
export function useRouteParams(): Readonly<Record<string, string>> {
  return useContext(RouteParamsContext);
}

type ScreenListener = (path: string) => void;
const screenListeners = new Set<ScreenListener>();

/**
 * Follows the addresses the person opens, one call per change (screen
 * tracking for the usage statistics). The returned function stops following.
 */
export function onScreenChange(listener: ScreenListener): () => void {
  screenListeners.add(listener);
  return () => {
    screenListeners.delete(listener);
  };
}

/** Called by the shell whenever the address changes; a failing listener never breaks navigation. */
export function reportScreen(path: string): void {
  for (const listener of [...screenListeners]) {
    try {
      listener(path);
    } catch (error) {
      console.warn('A screen listener failed', error);
    }
  }
}

type ScreenResolver = (path: string) => boolean;
let screenResolver: ScreenResolver | null = null;

/** Called once by the shell's router with its route table; features ask `hasScreen`. */
export function registerScreenResolver(resolver: ScreenResolver): void {
  screenResolver = resolver;
}

/** True when some feature contributes a screen at `path` ("/tasks", "/projects/p-1"). */
export function hasScreen(path: string): boolean {
  return screenResolver ? screenResolver(path) : false;
}

/**
 * The hash link to `path` when a screen answers it, else null: a link to a
 * screen this build does not have is drawn as plain text instead. A path the
 * core gives without its leading "/" still works.
 */
export function screenHref(path: string): string | null {
  const normalised = path.startsWith('/') ? path : `/${path}`;
  return hasScreen(normalised) ? `#${normalised}` : null;
}
