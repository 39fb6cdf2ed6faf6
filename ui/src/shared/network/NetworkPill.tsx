import { Wifi, WifiOff } from 'lucide-react';
import { Badge } from '../../ui';
import { useAuth } from '../auth';
import { networkStatus } from './status';
import { useNetworkStore } from './useNetworkStore';

/** The top bar's network badge with a wifi icon, crossed out while the platform is not known to be up. */
export function NetworkPill() {
  const { isDemo } = useAuth();
  const status = networkStatus(useNetworkStore(), isDemo);
  if (!status) return null;
  const Icon = status.platformUp ? Wifi : WifiOff;
  return (
    <Badge tone={status.tone} title={status.title} testId="network-status" icon={<Icon size={14} aria-hidden="true" />}>
      {status.label}
    </Badge>
  );
}
