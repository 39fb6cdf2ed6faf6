import { useQuery } from '@tanstack/react-query';
import { invoke } from '../../bridge';
import type { Catalogue, EntityConfig } from './types';

let loading: Promise<Catalogue> | null = null;
let loaded: Catalogue | undefined;

/**
 * The catalogue is compiled into the core and never changes while the
 * application runs, so it is read once and kept. A failed read is tried
 * again next time.
 */
export function loadCatalogue(): Promise<Catalogue> {
  if (!loading) {
    loading = invoke('catalogue.get').then(
      (answer) => {
        // The contract types an entry's type as text; it is always one of the record types.
        loaded = { entries: answer.entries as unknown as EntityConfig[], vocabularies: answer.vocabularies };
        return loaded;
      },
      (error: unknown) => {
        loading = null;
        throw error;
      },
    );
  }
  return loading;
}

/** The catalogue for a screen; already there when a screen's code was loaded through `loadCatalogue`. */
export function useCatalogue() {
  return useQuery({
    queryKey: ['catalogue.get'],
    queryFn: loadCatalogue,
    initialData: () => loaded,
    staleTime: Number.POSITIVE_INFINITY,
  });
}
