import { focusManager, QueryClient } from '@tanstack/react-query';

/**
 * The screen data cache every screen reads through: a result counts as fresh
 * for 10 seconds; stale data is read again when a screen is shown and when
 * the window regains focus; a failed read is tried once more.
 */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 10_000,
        refetchOnMount: true,
        refetchOnWindowFocus: true,
        retry: 1,
      },
    },
  });
}

/**
 * The cache's own focus signal is the page becoming visible; a desktop
 * window that is raised again stays visible all along, so the window's focus
 * counts as well.
 */
export function followWindowFocus(target: Window): () => void {
  focusManager.setEventListener((setFocused) => {
    // The cache acts on a change only, so losing focus is reported too.
    const onFocus = () => setFocused(true);
    const onBlur = () => setFocused(false);
    const onVisibility = () => setFocused(target.document.visibilityState === 'visible');
    target.addEventListener('focus', onFocus);
    target.addEventListener('blur', onBlur);
    target.document.addEventListener('visibilitychange', onVisibility);
    return () => {
      target.removeEventListener('focus', onFocus);
      target.removeEventListener('blur', onBlur);
      target.document.removeEventListener('visibilitychange', onVisibility);
    };
  });
  return () => focusManager.setEventListener(() => undefined);
}
