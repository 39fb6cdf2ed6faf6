import { Download } from 'lucide-react';
import { bannerText, progressText, updateStore, useUpdateState } from '../../shared/updates';
import { Banner } from '../../ui';

/**
 * Offers a newer version while one is available, and shows the download's
 * progress while it runs. Only the desktop window installs updates.
 */
export function UpdateBanner() {
  const state = useUpdateState();
  if (state === null || !state.inHost || !state.version) return null;
  if (state.status !== 'available' && state.status !== 'downloading') return null;
  const downloading = state.status === 'downloading';
  const progress = downloading ? progressText(state.progress) : null;
  const percent =
    downloading && state.progress?.totalBytes ? Math.min(100, (state.progress.receivedBytes / state.progress.totalBytes) * 100) : null;
  return (
    <Banner
      tone="info"
      icon={<Download size={18} />}
      testId="update-banner"
      actions={
        downloading ? (
          <span className="update-banner__progress">
            Downloading…{progress ? ` ${progress}` : ''}
            {percent !== null ? <progress max={100} value={percent} aria-label="Download progress" /> : null}
          </span>
        ) : (
          <button type="button" className="button button--primary" onClick={() => void updateStore.install()}>
            Download &amp; restart
          </button>
        )
      }
      onDismiss={downloading ? undefined : () => void updateStore.dismiss()}
    >
      {bannerText(state)}
    </Banner>
  );
}
