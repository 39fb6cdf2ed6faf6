import { updateStore } from './store';
import { BROWSER_MODE_TEXT, progressText, updateStatusLine } from './texts';
import { useUpdateState } from './useUpdateState';

/** The update control of the settings screen's Device settings: one setting row. */
export function UpdateControl() {
  const state = useUpdateState();
  if (state === null) return null;
  const busy = state.status === 'checking' || state.status === 'downloading';
  const progress = state.status === 'downloading' ? progressText(state.progress) : null;
  return (
    <div className="setting" data-testid="update-control">
      <div className="setting__text">
        <span className="setting__label">Application updates</span>
        <p className="setting__hint" aria-live="polite">
          {state.inHost ? updateStatusLine(state) + (progress ? ` ${progress}` : '') : BROWSER_MODE_TEXT}
        </p>
      </div>
      {state.inHost ? (
        <div className="setting__control update-control__actions">
          <button type="button" className="button" disabled={busy || state.status === 'ready'} onClick={() => void updateStore.check()}>
            {state.status === 'checking' ? 'Checking…' : 'Check for updates'}
          </button>
          {state.status === 'available' && state.version ? (
            <button type="button" className="button button--primary" onClick={() => void updateStore.install()}>
              Install v{state.version}
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
