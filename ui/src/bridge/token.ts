/** Where the browser-mode access token survives reloads of the same tab. */
export const TOKEN_STORAGE_KEY = 'halvern.token';

export interface TokenFromUrl {
  /** The token from the query string, or null when the address carries none. */
  token: string | null;
  /**
   * The same address without the token, ready for history.replaceState, or
   * null when nothing needs to change. Other query parameters and the hash
   * route stay as they were.
   */
  cleanedUrl: string | null;
}

/**
 * Reads the token that `halvern serve` prints in its address. The token is
 * taken out of the address bar afterwards so that it does not linger in the
 * history, in bookmarks or in screenshots.
 */
export function takeTokenFromUrl(href: string): TokenFromUrl {
  const url = new URL(href);
  if (!url.searchParams.has('token')) {
    return { token: null, cleanedUrl: null };
  }
  const token = url.searchParams.get('token') || null;
  url.searchParams.delete('token');
  const search = url.searchParams.toString();
  return {
    token,
    cleanedUrl: `${url.pathname}${search ? `?${search}` : ''}${url.hash}`,
  };
}
