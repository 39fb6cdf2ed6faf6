export { NetworkPill } from './NetworkPill';
export { networkStatus, type NetworkStatus } from './status';
export { NETWORK_STATE_EVENT, createNetworkStore, isNetworkState, networkStore, type NetworkBridge, type NetworkStore } from './store';
export { useNetworkStore } from './useNetworkStore';
