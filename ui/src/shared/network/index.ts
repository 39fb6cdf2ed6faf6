export { NetworkPill } from './NetworkPill';
export { networkStatus, type NetworkStatus, type NetworkTone } from './status';
export { NETWORK_STATE_EVENT, NetworkStore, isNetworkState, networkStore, type NetworkBridge } from './store';
export { useNetworkStore } from './useNetworkStore';
