import './network.css';
import { networkStatus } from './status';
import { useNetworkStore } from './useNetworkStore';

/** The top bar's connectivity pill: "Online", "Offline" or "Platform unreachable", with details on hover. */
export function NetworkPill() {
  const status = networkStatus(useNetworkStore());
  if (!status) return null;
  return (
    <span className={`network-pill network-pill--${status.tone}`} title={status.title} data-testid="network-status">
      <span className="network-pill__dot" aria-hidden="true" />
      {status.label}
    </span>
  );
}
