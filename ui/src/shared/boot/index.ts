import { createContext, useContext } from 'react';
import type { AppPaths, DatabaseOpened, HostMetadata } from '../../bridge';

/** What start-up learnt about this installation; every screen may show it. */
export interface BootInfo {
  database: DatabaseOpened;
  host: HostMetadata;
  paths: AppPaths;
}

/** Provided by the shell around every screen, once start-up has finished. */
export const BootInfoContext = createContext<BootInfo | null>(null);

/** The start-up facts; screens render only after start-up, so they are always there. */
export function useBootInfo(): BootInfo {
  const info = useContext(BootInfoContext);
  if (!info) throw new Error('useBootInfo is used outside the shell');
  return info;
}

/** The optional form, for screens that are also drawn before start-up has finished (tests). */
export function useOptionalBootInfo(): BootInfo | null {
  return useContext(BootInfoContext);
}

const OS_NAMES: Readonly<Record<string, string>> = {
  linux: 'Linux',
  windows: 'Windows',
  macos: 'macOS',
  darwin: 'macOS',
};

/** What this build runs on, as the welcome screen says it: "Linux desktop" for the host's "linux". */
export function platformLabel(os: string | undefined): string {
  const name = os ? (OS_NAMES[os.toLowerCase()] ?? os) : '';
  return name === '' ? 'Desktop' : `${name} desktop`;
}
