import { CloudOff } from 'lucide-react';
import { useAuth } from '../../shared/auth';
import { useNetworkStore } from '../../shared/network';
import { offlineQueuedText, useSessionSync } from '../../shared/sync';
import { Banner } from '../../ui';

/**
 * Says that the work goes on locally while the platform cannot be reached:
 * no network, or a platform that failed its probe. A demo session never
 * talks to the platform, so it is not told.
 */
export function OfflineBanner() {
  const { isDemo } = useAuth();
  const network = useNetworkStore();
  const sync = useSessionSync();
  if (isDemo || network === null) return null;
  if (network.isOnline && network.isPlatformReachable !== false) return null;
  return (
    <Banner tone="warning" icon={<CloudOff size={18} />} testId="offline-banner">
      <strong>{network.isOnline ? 'Platform unreachable' : "You're offline"}</strong>. Working from the local database — changes
      are safe and will sync when the connection returns.{sync ? offlineQueuedText(sync.counts) : ''}
    </Banner>
  );
}
