import { lazy, Suspense, useEffect, useState } from 'react';
import { useAuth } from '../../shared/auth';
import { isSearchShortcut } from './model';

const SearchPalette = lazy(() => import('./SearchPalette'));

/**
 * Ctrl+K (Cmd+K) from anywhere in the shell: the search opens over the
 * current screen; on the Search screen it takes the focus to its box. Never
 * while the session sits behind the PIN screen, and a palette open when the
 * lock comes is closed.
 */
export function SearchShortcut() {
  const { locked, pinSetupRequired } = useAuth();
  const covered = locked || pinSetupRequired;
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (covered) return;
    const onKey = (event: KeyboardEvent) => {
      if (!isSearchShortcut(event) || event.defaultPrevented) return;
      event.preventDefault();
      const screenBox = document.querySelector<HTMLInputElement>('main [data-search-box]');
      if (screenBox) {
        screenBox.focus();
        screenBox.select();
        return;
      }
      setOpen(true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [covered]);

  if (!open || covered) return null;
  return (
    <Suspense fallback={null}>
      <SearchPalette onClose={() => setOpen(false)} />
    </Suspense>
  );
}
