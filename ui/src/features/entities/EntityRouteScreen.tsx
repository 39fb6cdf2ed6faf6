import { RefreshCw } from 'lucide-react';
import { useMemo, useState } from 'react';
import { useAuth } from '../../shared/auth';
import { EntityPage, plantStats, taskStats, useAllEntities, useCatalogue, utcToday, type EntityConfig } from '../../shared/entities';
import { Banner, Button, PageHeader, Skeleton, StatCards } from '../../ui';
import { ENTITY_SCREENS, type EntityScreen } from './screens';

/** The row of the table for the address shown now ("#/tasks?focus=…" is the Tasks row). */
function currentScreen(): EntityScreen | undefined {
  const path = window.location.hash.replace(/^#/, '').split('?')[0]?.replace(/\/+$/, '') ?? '';
  return ENTITY_SCREENS.find((screen) => screen.path === path);
}

/**
 * The screen of every entity route. The shell shows a new screen for each
 * address, so the route is read once, when the screen is shown.
 */
export default function EntityRoutes() {
  const [screen] = useState(currentScreen);
  if (!screen) return null;
  return <EntityRouteScreen screen={screen} />;
}

function EntityRouteScreen({ screen }: { screen: EntityScreen }) {
  const catalogue = useCatalogue();
  if (catalogue.isPending) {
    return (
      <>
        <PageHeader title={screen.title} />
        <Skeleton lines={6} label="Reading the catalogue…" />
      </>
    );
  }
  if (catalogue.isError) {
    return (
      <>
        <PageHeader title={screen.title} />
        <Banner
          tone="danger"
          title="This screen could not be set up."
          actions={
            <Button variant="quiet" icon={<RefreshCw size={14} aria-hidden="true" />} onClick={() => void catalogue.refetch()}>
              Try again
            </Button>
          }
        >
          {catalogue.error instanceof Error ? catalogue.error.message : String(catalogue.error)}
        </Banner>
      </>
    );
  }
  const configs = screen.entityTypes
    .map((type) => catalogue.data.entries.find((entry) => entry.type === type))
    .filter((config): config is EntityConfig => config !== undefined);
  return (
    <div className="entity-screens">
      {configs.map((config, index) => (
        <EntityPage key={config.type} config={config} aboveList={index === 0 && screen.stats ? <Stats config={config} kind={screen.stats} /> : undefined} />
      ))}
    </div>
  );
}

/** The figures over every live record of the screen's type. */
function Stats({ config, kind }: { config: EntityConfig; kind: NonNullable<EntityScreen['stats']> }) {
  const { session } = useAuth();
  const records = useAllEntities(config.type, null, true);
  const cards = useMemo(() => {
    const all = records.data ?? [];
    const today = utcToday();
    if (kind === 'tasks') return taskStats(all, session ? { id: session.user.id, name: session.user.name } : null, today);
    return plantStats(all, today);
  }, [records.data, kind, session]);
  if (records.isPending) return <Skeleton lines={1} label="Counting records…" />;
  return <StatCards label={`${config.title} figures`} cards={cards} />;
}
