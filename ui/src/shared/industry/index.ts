import { useSyncExternalStore } from 'react';

/**
 * What the active industry profile changes in the navigation: the module
 * keys whose entries are hidden (the pilot-mode trim among them) and the
 * industry's own words for a few labels, by terminology key ("projects" →
 * "Jobs"). The industry area sets it once it knows the profile; until then
 * nothing is hidden and every label is the product's own.
 */
export interface IndustryProfile {
  hiddenModules: ReadonlySet<string>;
  terms: Readonly<Record<string, string>>;
}

export const NO_INDUSTRY_PROFILE: IndustryProfile = { hiddenModules: new Set(), terms: {} };

let current: IndustryProfile = NO_INDUSTRY_PROFILE;
const listeners = new Set<() => void>();

/** Replaces the active profile; the sidebar redraws at once. */
export function setIndustryProfile(profile: IndustryProfile): void {
  current = profile;
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** The active profile, re-rendering when it changes. */
export function useIndustryProfile(): IndustryProfile {
  return useSyncExternalStore(subscribe, () => current);
}
