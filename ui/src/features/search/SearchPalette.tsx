import { ArrowDown, ArrowUp, CornerDownLeft } from 'lucide-react';
import { useRef } from 'react';
import { hasScreen } from '../../shared/routes';
import { useModalDialog } from '../../ui/Dialog';
import { navigate } from './open';
import { SearchPanel } from './SearchPanel';

/**
 * The search over the current screen, opened with Ctrl+K: the box and the
 * hits, nothing else. Escape or a click beside it closes it and gives the
 * focus back to where it was; opening a hit closes it and leaves the focus
 * to the screen that opens.
 */
export default function SearchPalette({ onClose }: { onClose: () => void }) {
  const giveFocusBack = useRef(true);
  const ref = useModalDialog(onClose, giveFocusBack);

  const openScreen = (text: string) => {
    giveFocusBack.current = false;
    const query = text.trim() ? `?q=${encodeURIComponent(text.trim())}` : '';
    navigate(`/search${query}`);
    onClose();
  };

  return (
    <dialog
      ref={ref}
      className="search-palette"
      aria-label="Search the workspace"
      data-testid="search-palette"
      onClick={(event) => {
        // Only the backdrop hits the dialog element itself.
        if (event.target === ref.current) onClose();
      }}
    >
      <SearchPanel
        compact
        onOpened={() => {
          giveFocusBack.current = false;
          onClose();
        }}
        footer={({ text }) => (
          <div className="search-palette__footer">
            <span className="search-palette__keys">
              <kbd aria-label="Up">
                <ArrowUp size={12} aria-hidden="true" />
              </kbd>
              <kbd aria-label="Down">
                <ArrowDown size={12} aria-hidden="true" />
              </kbd>
              move
              <kbd aria-label="Enter">
                <CornerDownLeft size={12} aria-hidden="true" />
              </kbd>
              open
              <kbd>Esc</kbd>
              close
            </span>
            {hasScreen('/search') ? (
              <button type="button" className="search-palette__more" onClick={() => openScreen(text)}>
                Filter by kind and classification
              </button>
            ) : null}
          </div>
        )}
      />
    </dialog>
  );
}
