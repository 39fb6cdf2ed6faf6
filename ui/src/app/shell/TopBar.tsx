import { FlaskConical } from 'lucide-react';
import { useAuth } from '../../shared/auth';
import { NetworkPill } from '../../shared/network';
import { Badge } from '../../ui';
import { UserMenu } from './UserMenu';

/** The bar above every screen: connectivity on the left, the session on the right. */
export function TopBar() {
  const { isDemo } = useAuth();
  return (
    <header className="topbar">
      <div className="topbar__status">
        <NetworkPill />
        {isDemo ? (
          <Badge tone="info" icon={<FlaskConical size={14} aria-hidden="true" />} testId="demo-badge">
            Demo session
          </Badge>
        ) : null}
      </div>
      <div className="topbar__end">
        <UserMenu />
      </div>
    </header>
  );
}
