import { invoke } from '../../bridge';

/** Route path → the permission key its screen requires (PAGE_PERMISSIONS). */
export type PagePermissions = Readonly<Record<string, string>>;

export type PageAccess = { allowed: true } | { allowed: false; permission: string };

/** "#/admin/devices/", "/admin/devices" and "admin/devices" all name the route path "admin/devices". */
export function pagePath(path: string): string {
  return (path.replace(/^#/, '').split('?')[0] ?? '').replace(/^\/+|\/+$/g, '');
}

/**
 * Whether a user holding `held` may open the route: a path without an entry
 * is open to every signed-in user; otherwise the user must hold its key.
 */
export function pageAccess(path: string, pagePermissions: PagePermissions, held: ReadonlySet<string>): PageAccess {
  const key = pagePath(path);
  const permission = Object.prototype.hasOwnProperty.call(pagePermissions, key) ? pagePermissions[key] : undefined;
  if (permission === undefined || held.has(permission)) return { allowed: true };
  return { allowed: false, permission };
}

export type PagePermissionsSnapshot =
  | { status: 'loading' }
  | { status: 'ready'; pagePermissions: PagePermissions }
  | { status: 'failed'; message: string };

/**
 * The route permission table, read once from the core's permission
 * catalogue: it is fixed for the life of the process. A failed read is
 * forgotten so that the next screen that needs the table asks again.
 */
export class PagePermissionsStore {
  private snapshot: PagePermissionsSnapshot = { status: 'loading' };
  private readonly listeners = new Set<() => void>();
  private loading: Promise<void> | null = null;

  constructor(private readonly readCatalogue: () => Promise<{ pagePermissions: Record<string, string> }>) {}

  readonly getSnapshot = (): PagePermissionsSnapshot => this.snapshot;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  load(): Promise<void> {
    if (this.snapshot.status === 'ready') return Promise.resolve();
    if (!this.loading) {
      this.loading = this.readCatalogue()
        .then((catalogue) => {
          const table = catalogue?.pagePermissions;
          if (typeof table !== 'object' || table === null) {
            throw new Error('The host answered permissions.catalogue without the page permissions');
          }
          this.publish({ status: 'ready', pagePermissions: { ...table } });
        })
        .catch((error: unknown) => {
          this.loading = null;
          this.publish({ status: 'failed', message: error instanceof Error ? error.message : String(error) });
        });
    }
    return this.loading;
  }

  private publish(snapshot: PagePermissionsSnapshot): void {
    this.snapshot = snapshot;
    for (const listener of [...this.listeners]) listener();
  }
}

/** The page's one copy of the route permission table. */
export const pagePermissionsStore = new PagePermissionsStore(() => invoke('permissions.catalogue'));
