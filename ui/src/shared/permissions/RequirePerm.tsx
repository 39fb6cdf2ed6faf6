import { useEffect, useSyncExternalStore, type ReactNode } from 'react';
import './permissions.css';
import type { Permission } from '../../bridge';
import { signInHref, useAuth } from '../auth';
import { pageAccess, pagePath, pagePermissionsStore, type PageAccess, type PagePermissionsSnapshot } from './pagePermissions';

/**
 * The route gate: shows the screen of `path` when the route has no entry in
 * PAGE_PERMISSIONS or the user holds its key. Otherwise a signed-out person
 * is asked to sign in (and comes back here afterwards), and a signed-in one
 * sees the "Insufficient permissions" card. It decides again whenever the
 * permission set changes (a sign-in, a tenant switch, a new device trust).
 *
 * `permission` is the key the screen declares. The core's table decides, and
 * a screen whose declaration differs from it stays closed with an error, so
 * that a wrong declaration is found at once instead of opening a screen.
 * A screen declared open is shown while the table loads, as it needs none.
 */
export function RequirePerm({ path, permission, children }: { path: string; permission: Permission | null; children?: ReactNode }) {
  const table = useSyncExternalStore(pagePermissionsStore.subscribe, pagePermissionsStore.getSnapshot);
  const { status, permissions } = useAuth();

  useEffect(() => {
    void pagePermissionsStore.load();
  }, []);

  return (
    <RequirePermView access={decide(path, permission, table, permissions, status === 'signed_in')}>{children}</RequirePermView>
  );
}

/** The gate's decision, or what stands in for one while the table is loading or unreadable. */
export type GateState = PageAccess | { loading: true } | { failed: string } | { signIn: string };

export function decide(
  path: string,
  declared: Permission | null,
  table: PagePermissionsSnapshot,
  held: ReadonlySet<string>,
  signedIn: boolean,
): GateState {
  if (table.status !== 'ready') {
    // An open screen does not depend on the table.
    if (declared === null) return { allowed: true };
    return table.status === 'loading' ? { loading: true } : { failed: table.message };
  }
  const key = pagePath(path);
  const required = Object.prototype.hasOwnProperty.call(table.pagePermissions, key) ? table.pagePermissions[key] : undefined;
  if ((required ?? null) !== declared) {
    return { failed: `the screen at /${key} declares ${declared ?? 'no permission'}, but the core requires ${required ?? 'none'}` };
  }
  const access = pageAccess(path, table.pagePermissions, held);
  // Without a session nobody holds a key: the missing key says nothing to
  // the person, signing in does.
  if (!access.allowed && !signedIn) return { signIn: signInHref(`/${key}`) };
  return access;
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
  if ('signIn' in access) return <SignInRequired href={access.signIn} />;
  if (access.allowed) return <>{children}</>;
  return <InsufficientPermissions permission={access.permission} />;
}

/** Stands in for a guarded screen while nobody is signed in. */
export function SignInRequired({ href }: { href: string }) {
  return (
    <section className="permission-card" aria-labelledby="sign-in-required-title">
      <LockIcon />
      <h1 id="sign-in-required-title" className="permission-card__title" tabIndex={-1}>
        Sign in to continue
      </h1>
      <p className="permission-card__text">This page is for signed-in users. After signing in you come straight back here.</p>
      <a className="button button--primary permission-card__action" href={href}>
        Sign in
      </a>
    </section>
  );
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

function LockIcon() {
  return (
    <svg className="permission-card__icon" viewBox="0 0 24 24" width="40" height="40" aria-hidden="true" focusable="false">
      <rect x="4.5" y="10.5" width="15" height="10.5" rx="2" fill="none" stroke="currentColor" strokeWidth="1.8" />
      <path d="M8 10.5V7.5a4 4 0 0 1 8 0v3" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
      <circle cx="12" cy="15.5" r="1.3" fill="currentColor" />
    </svg>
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
