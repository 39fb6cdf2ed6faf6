import { Search } from 'lucide-react';
import { lazy, Suspense, useEffect, useState } from 'react';
import { useAuth } from '../../shared/auth';
import { isSearchShortcut } from './model';
import './trigger.css';

const SearchPalette = lazy(() => import('./SearchPalette'));

/** What opens the palette; set while the shell's search is ready to open. */
const openers = new Set<() => void>();

/**
 * Opens the search: on the Search screen (or with the search already open)
 * the focus goes to its box; elsewhere the palette opens over the screen.
 */
function openSearch(showPalette: () => void): void {
  const box = document.querySelector<HTMLInputElement>('[data-search-box]');
  if (box) {
    box.focus();
    box.select();
    return;
  }
  showPalette();
}

/**
 * Ctrl+K (Cmd+K) from anywhere in the shell, and the top bar's search
 * button. Never while the session sits behind the PIN screen, and a palette
 * open when the lock comes is closed.
 */
export function SearchShortcut() {
  const { locked, pinSetupRequired } = useAuth();
  const covered = locked || pinSetupRequired;
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (covered) return;
    const show = () => openSearch(() => setOpen(true));
    const onKey = (event: KeyboardEvent) => {
      if (!isSearchShortcut(event) || event.defaultPrevented) return;
      event.preventDefault();
      show();
    };
    window.addEventListener('keydown', onKey);
    openers.add(show);
    return () => {
      window.removeEventListener('keydown', onKey);
      openers.delete(show);
    };
  }, [covered]);

  if (!open || covered) return null;
  return (
    <Suspense fallback={null}>
      <SearchPalette onClose={() => setOpen(false)} />
    </Suspense>
  );
}

/** The top bar's way to the search, naming its shortcut. */
export function SearchButton() {
  const mac = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform);
  return (
    <button
      type="button"
      className="search-trigger"
      aria-keyshortcuts={mac ? 'Meta+K' : 'Control+K'}
      onClick={() => {
        for (const show of [...openers]) show();
      }}
    >
      <Search size={16} aria-hidden="true" />
      <span>Search</span>
      <kbd className="search-trigger__keys">{mac ? '⌘K' : 'Ctrl K'}</kbd>
    </button>
  );
}
