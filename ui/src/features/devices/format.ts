import type { DeviceTrust } from '../../bridge';
import type { Tone } from '../../ui';

/** The trust badges: the words and the tones every trust level is drawn in. */
export const TRUST_BADGES: Record<DeviceTrust, { label: string; tone: Tone }> = {
  trusted: { label: 'Trusted', tone: 'ok' },
  restricted: { label: 'Restricted', tone: 'warning' },
  browser_only: { label: 'Browser only', tone: 'neutral' },
  blocked: { label: 'Blocked', tone: 'danger' },
};

/** The kind of machine a platform name stands for, which picks its icon. */
export type PlatformKind = 'browser' | 'tablet' | 'laptop' | 'device';

export function platformKind(platform: string): PlatformKind {
  switch (platform.toLowerCase()) {
    case 'browser':
      return 'browser';
    case 'ios':
    case 'android':
      return 'tablet';
    case 'windows':
    case 'macos':
    case 'linux':
      return 'laptop';
    default:
      return 'device';
  }
}

/** "13 Dec 2026": day, short month, year; the text itself when it is not a date. */
export function formatDate(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return date.toLocaleDateString('en-AU', { day: 'numeric', month: 'short', year: 'numeric' });
}

/** "just now", "5 min ago", "3 h ago", "2 d ago", or "Never" without a time. */
export function relativeTime(iso: string | null, now: number): string {
  if (!iso) return 'Never';
  const seconds = Math.max(0, Math.floor((now - Date.parse(iso)) / 1000));
  if (Number.isNaN(seconds)) return 'unknown';
  if (seconds < 60) return 'just now';
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86_400) return `${Math.floor(seconds / 3600)} h ago`;
  return `${Math.floor(seconds / 86_400)} d ago`;
}
