import type { UpdateState } from '../../bridge';

/** What the settings control shows outside the desktop window. */
export const BROWSER_MODE_TEXT = 'Browser mode — updates ship via the installer.';

/** The control's status line for a state. */
export function updateStatusLine(state: UpdateState): string {
  switch (state.status) {
    case 'available':
      return `v${state.version ?? ''} available`;
    case 'downloading':
      return 'Downloading update…';
    case 'ready':
      return 'Restarting…';
    case 'error':
      return `Update check failed — ${state.error || 'endpoint unreachable'}`;
    case 'checking':
      return 'Checking…';
    default:
      return state.latestVersion ? `Latest: v${state.latestVersion}` : 'You are up to date.';
  }
}

/** How much of the download has arrived: "42% of 18.3 MB", or "1.2 MB" when the size is unknown. */
export function progressText(progress: UpdateState['progress']): string | null {
  if (!progress) return null;
  const mb = (bytes: number) => `${(bytes / 1_000_000).toFixed(1)} MB`;
  if (progress.totalBytes && progress.totalBytes > 0) {
    const percent = Math.min(100, Math.floor((progress.receivedBytes / progress.totalBytes) * 100));
    return `${percent}% of ${mb(progress.totalBytes)}`;
  }
  return mb(progress.receivedBytes);
}

/** The banner's sentence: the version and the first 120 characters of the notes. */
export function bannerText(state: UpdateState): string {
  const notes = (state.notes ?? '').trim();
  const head = `Halvern v${state.version ?? ''} is available.`;
  return notes ? `${head} ${notes.slice(0, 120)}` : head;
}
