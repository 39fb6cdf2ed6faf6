import { FlaskConical } from 'lucide-react';
import { useAuth } from '../../shared/auth';
import { NetworkPill } from '../../shared/network';
import { useSessionSync } from '../../shared/sync';
import { Badge } from '../../ui';
import { SearchButton } from '../../features/search/SearchShortcut';
import { SyncButton } from './SyncButton';
import { UserMenu } from './UserMenu';

/** The bar above every screen: connectivity and sync on the left, the session on the right. */
export function TopBar() {
  const { isDemo } = useAuth();
  const sync = useSessionSync();
  return (
    <header className="topbar">
      <div className="topbar__status">
        <NetworkPill />
        {sync ? <SyncButton state={sync} /> : null}
        {isDemo ? (
          <Badge tone="info" icon={<FlaskConical size={14} aria-hidden="true" />} testId="demo-badge">
            Demo session
          </Badge>
        ) : null}
      </div>
      <div className="topbar__end">
        <SearchButton />
        <UserMenu />
      </div>
    </header>
  );
}
