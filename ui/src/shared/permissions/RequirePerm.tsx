import { useEffect, useSyncExternalStore, type ReactNode } from 'react';
import './permissions.css';
import { usePermissions } from '../auth';
import { pageAccess, pagePermissionsStore, type PageAccess, type PagePermissionsSnapshot } from './pagePermissions';

/**
 * The route gate: shows the screen of `path` when the route has no entry in
 * PAGE_PERMISSIONS or the user holds its key, and the "Insufficient
 * permissions" card otherwise. It decides again whenever the permission set
 * changes (a sign-in, a tenant switch, a new device trust).
 */
export function RequirePerm({ path, children }: { path: string; children?: ReactNode }) {
  const table = useSyncExternalStore(pagePermissionsStore.subscribe, pagePermissionsStore.getSnapshot);
  const held = usePermissions();

  useEffect(() => {
    void pagePermissionsStore.load();
  }, []);

  return <RequirePermView access={decide(path, table, held)}>{children}</RequirePermView>;
}

/** The gate's decision, or what stands in for one while the table is loading or unreadable. */
export type GateState = PageAccess | { loading: true } | { failed: string };

export function decide(path: string, table: PagePermissionsSnapshot, held: ReadonlySet<string>): GateState {
  if (table.status === 'loading') return { loading: true };
  if (table.status === 'failed') return { failed: table.message };
  return pageAccess(path, table.pagePermissions, held);
}

/** What the gate shows for a decision. Nothing is shown before the table is known. */
export function RequirePermView({ access, children }: { access: GateState; children?: ReactNode }) {
  if ('loading' in access) return null;
  if ('failed' in access) {
    return (
      <div className="banner banner--error" role="alert">
        <span className="banner__text">This page's permissions could not be checked: {access.failed}</span>
      </div>
    );
  }
  if (access.allowed) return <>{children}</>;
  return <InsufficientPermissions permission={access.permission} />;
}

export function InsufficientPermissions({ permission }: { permission: string }) {
  return (
    <section className="permission-card" aria-labelledby="permission-card-title">
      <ShieldIcon />
      <h1 id="permission-card-title" className="permission-card__title" tabIndex={-1}>
        Insufficient permissions
      </h1>
      <p className="permission-card__text">
        This page requires <code>{permission}</code>.
      </p>
    </section>
  );
}

function ShieldIcon() {
  return (
    <svg className="permission-card__icon" viewBox="0 0 24 24" width="40" height="40" aria-hidden="true" focusable="false">
      <path
        d="M12 2.5 4.5 5.5v6c0 4.6 3.2 8.8 7.5 10 4.3-1.2 7.5-5.4 7.5-10v-6L12 2.5Z"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.8"
        strokeLinejoin="round"
      />
      <path d="M12 8v5" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
      <circle cx="12" cy="16" r="1.1" fill="currentColor" />
    </svg>
  );
}
