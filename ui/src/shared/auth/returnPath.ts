/**
 * The way back after signing in. A guarded screen sends a signed-out person
 * to `#/sign-in?next=/settings`; after signing in the sign-in screen opens
 * `next`. Only plain route paths are followed: anything else (another query,
 * a second hash, the sign-in screen itself) leads home instead.
 */
const ROUTE_PATH = /^\/[A-Za-z0-9_-]+(?:\/[A-Za-z0-9_-]+)*$/;

function safeReturnPath(path: string | null | undefined): string {
  if (!path || !ROUTE_PATH.test(path) || path === '/sign-in') return '/';
  return path;
}

/** The address of the sign-in screen that comes back to the route `path` ("/settings") afterwards. */
export function signInHref(path: string): string {
  const target = safeReturnPath(path);
  return target === '/' ? '#/sign-in' : `#/sign-in?next=${encodeURIComponent(target)}`;
}

/** The route the sign-in screen at `hash` returns to: its `next`, when that is a route path, else home. */
export function returnPath(hash: string): string {
  const query = hash.includes('?') ? hash.slice(hash.indexOf('?') + 1) : '';
  return safeReturnPath(new URLSearchParams(query).get('next'));
}
