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
