import { useEffect, useRef, type MouseEvent, type ReactNode } from 'react';
import type { BootInfo } from './bootstrap';
import { NetworkPill } from '../shared/network';
import { ProductMark } from './ProductMark';
import { useRoute, type RouteId } from './router';
import { HomeScreen } from './screens/HomeScreen';
import { NotFoundScreen } from './screens/NotFoundScreen';
import { SettingsScreen } from './screens/SettingsScreen';
import { SignInScreen } from './screens/SignInScreen';
import { AuthIndicator, SessionNotice } from '../shared/auth';
import { RequirePerm } from '../shared/permissions/RequirePerm';

const NAV: ReadonlyArray<{ route: RouteId; href: string; label: string }> = [
  { route: 'home', href: '#/', label: 'Home' },
  { route: 'settings', href: '#/settings', label: 'Settings' },
];

/** The application frame around every screen: top bar with navigation, then the routed screen. */
export function Shell({ info }: { info: BootInfo }) {
  const route = useRoute();
  const mainRef = useRef<HTMLElement>(null);
  const firstRender = useRef(true);

  // After a route change, move focus to the new screen's heading so keyboard
  // and screen-reader users land on the content instead of the old link.
  useEffect(() => {
    if (firstRender.current) {
      firstRender.current = false;
      return;
    }
    mainRef.current?.querySelector<HTMLElement>('h1')?.focus();
  }, [route]);

  let screen: ReactNode;
  switch (route) {
    case 'home':
      screen = <HomeScreen info={info} />;
      break;
    case 'settings':
      screen = (
        <RequirePerm path="settings">
          <SettingsScreen />
        </RequirePerm>
      );
      break;
    case 'sign-in':
      screen = <SignInScreen />;
      break;
    default:
      screen = <NotFoundScreen />;
  }

  return (
    <div className="shell">
      <a className="skip-link" href="#main" onClick={skipToMain}>
        Skip to content
      </a>
      <header className="topbar">
        <a className="topbar__brand" href="#/">
          <ProductMark size={28} />
          <span>Halvern</span>
        </a>
        <nav aria-label="Main">
          <ul className="topbar__nav">
            {NAV.map((item) => (
              <li key={item.route}>
                <a href={item.href} aria-current={route === item.route ? 'page' : undefined}>
                  {item.label}
                </a>
              </li>
            ))}
          </ul>
        </nav>
        {/* One group, so that on a narrow window it wraps as a whole and stays at the right. */}
        <div className="topbar__end">
          <NetworkPill />
          <AuthIndicator />
        </div>
      </header>
      <main id="main" ref={mainRef} className="content" tabIndex={-1}>
        <SessionNotice />
        {screen}
      </main>
    </div>
  );
}

/** The skip link must not change the hash, which would be read as a route. */
function skipToMain(event: MouseEvent<HTMLAnchorElement>) {
  event.preventDefault();
  document.getElementById('main')?.focus();
}
