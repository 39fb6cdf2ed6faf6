import {
  BadgeCheck,
  Calculator,
  CalendarRange,
  ChartColumn,
  ChevronRight,
  Handshake,
  HardHat,
  Landmark,
  LayoutDashboard,
  MessagesSquare,
  Network,
  Search,
  Settings2,
  ShieldCheck,
  ShieldHalf,
  Store,
  Truck,
  type LucideIcon,
} from 'lucide-react';
import { useMemo, useState } from 'react';
import { useAuth } from '../../shared/auth';
import { useIndustryProfile } from '../../shared/industry';
import { useSettings } from '../../shared/settings';
import { operationsInFlight, useSessionSync } from '../../shared/sync';
import { ProductMark } from '../ProductMark';
import { ROUTE_TABLE } from '../routes';
import { ADMIN_HEADING } from './navigation';
import { readExpandedGroups, sidebarModel, workspaceLabel, writeExpandedGroups, type SidebarEntry } from './sidebarModel';

const GROUP_ICONS: Readonly<Record<string, LucideIcon>> = {
  Jobs: HardHat,
  'Clients & Sales': Handshake,
  Scheduling: CalendarRange,
  'People & Safety': ShieldCheck,
  Quality: BadgeCheck,
  Estimating: Calculator,
  Procurement: Truck,
  'Contracts & Accounts': Landmark,
  'Marketing & Storefronts': Store,
  'Marketplace & Network': Network,
  'Comms & AI': MessagesSquare,
  'Insights & Industry': ChartColumn,
  System: Settings2,
  [ADMIN_HEADING]: ShieldHalf,
};

const TOP_ICONS: Readonly<Record<string, LucideIcon>> = { '/': LayoutDashboard, '/search': Search };

/** The fixed paths some feature contributes a screen for. */
const SCREENS: ReadonlySet<string> = new Set(ROUTE_TABLE.byPath.keys());

/** Local storage, or null where the web view refuses it. */
function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The navigation column: product header, the top entries, the groups, and the version at the foot. */
export function Sidebar({ path, version }: { path: string; version: string }) {
  const { session, isDemo, permissions } = useAuth();
  const profile = useIndustryProfile();
  const sync = useSessionSync();
  const syncInFlight = sync ? operationsInFlight(sync.counts) : 0;
  const [expanded, setExpanded] = useState(() => readExpandedGroups(localStore()));
  const model = useMemo(
    () => sidebarModel({ path, screens: SCREENS, profile, permissions, expanded, syncInFlight }),
    [path, profile, permissions, expanded, syncInFlight],
  );
  const { settings } = useSettings();
  const workspace = workspaceLabel({
    isDemo,
    companyName: settings?.company.name,
    organizationName: session?.organization?.name,
    userName: session?.user.name,
  });

  const toggle = (heading: string, shown: boolean) => {
    const next = { ...expanded, [heading]: !shown };
    setExpanded(next);
    writeExpandedGroups(localStore(), next);
  };

  return (
    <aside className="sidebar">
      <a className="sidebar__brand" href="#/">
        <ProductMark size={32} />
        <span className="sidebar__brand-text">
          <span className="sidebar__product">Halvern</span>
          <span className="sidebar__workspace" data-testid="sidebar-workspace">
            {workspace}
          </span>
        </span>
      </a>
      <nav className="sidebar__nav" aria-label="Main">
        <ul className="sidebar__list">
          {model.top.map((entry) => (
            <li key={entry.path}>
              <EntryLink entry={entry} Icon={TOP_ICONS[entry.path]} />
            </li>
          ))}
        </ul>
        {model.groups.map((group) => {
          const Icon = GROUP_ICONS[group.heading];
          const listId = `nav-group-${group.heading.toLowerCase().replace(/[^a-z]+/g, '-')}`;
          return (
            <section key={group.heading} className="sidebar__group" data-expanded={group.expanded}>
              <h2 className="sidebar__heading">
                <button
                  type="button"
                  className="sidebar__toggle"
                  aria-expanded={group.expanded}
                  aria-controls={listId}
                  onClick={() => toggle(group.heading, group.expanded)}
                >
                  {Icon ? <Icon size={16} aria-hidden="true" /> : null}
                  <span className="sidebar__heading-text">{group.heading}</span>
                  <ChevronRight className="sidebar__chevron" size={14} aria-hidden="true" />
                </button>
              </h2>
              <ul id={listId} className="sidebar__list sidebar__list--group" hidden={!group.expanded}>
                {group.entries.map((entry) => (
                  <li key={entry.path}>
                    <EntryLink entry={entry} />
                  </li>
                ))}
              </ul>
            </section>
          );
        })}
      </nav>
      <p className="sidebar__footer" data-testid="sidebar-version">
        Halvern v{version}
      </p>
    </aside>
  );
}

function EntryLink({ entry, Icon }: { entry: SidebarEntry; Icon?: LucideIcon }) {
  return (
    <a className="sidebar__entry" href={`#${entry.path}`} aria-current={entry.current ? 'page' : undefined}>
      {Icon ? <Icon size={16} aria-hidden="true" /> : null}
      <span className="sidebar__label">{entry.label}</span>
      {entry.badge !== undefined ? (
        <span className="sidebar__count" title={`${entry.badge} queued`}>
          {entry.badge}
        </span>
      ) : null}
    </a>
  );
}
