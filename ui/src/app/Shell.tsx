import { Suspense, useEffect, useRef, type MouseEvent } from 'react';
import type { BootInfo } from './bootstrap';
import { NetworkPill } from '../shared/network';
import { ProductMark } from './ProductMark';
import { useRoute } from './router';
import { ROUTE_TABLE } from './routes';
import { NotFoundScreen } from './screens/NotFoundScreen';
import { AuthIndicator, SessionNotice } from '../shared/auth';
import { BootInfoContext } from '../shared/boot';
import { RequirePerm } from '../shared/permissions';
import type { RouteEntry } from '../shared/routes';

const PRODUCT = 'Halvern';

/** The application frame around every screen: top bar with navigation, then the routed screen. */
export function Shell({ info }: { info: BootInfo }) {
  const route = useRoute();
  const mainRef = useRef<HTMLElement>(null);
  const firstScreen = useRef(true);

  useEffect(() => {
    document.title = route ? `${route.title} · ${PRODUCT}` : `Page not found · ${PRODUCT}`;
  }, [route]);

  // After a route change, move focus to the new screen's heading so keyboard
  // and screen-reader users land on the content instead of the old link. The
  // screen may still be loading when the address changes, so this runs when
  // the new screen has been shown, not when the route changed.
  const focusHeading = () => {
    if (firstScreen.current) {
      firstScreen.current = false;
      return;
    }
    mainRef.current?.querySelector<HTMLElement>('h1')?.focus();
  };

  return (
    <BootInfoContext.Provider value={info}>
      <div className="shell">
        <a className="skip-link" href="#main" onClick={skipToMain}>
          Skip to content
        </a>
        <header className="topbar">
          <a className="topbar__brand" href="#/">
            <ProductMark size={28} />
            <span>{PRODUCT}</span>
          </a>
          <nav aria-label="Main">
            {ROUTE_TABLE.nav.map((group) => (
              <ul key={group.name} className="topbar__nav" aria-label={ROUTE_TABLE.nav.length > 1 ? group.name : undefined}>
                {group.entries.map((entry) => (
                  <li key={entry.path}>
                    <a href={`#${entry.path}`} aria-current={route?.path === entry.path ? 'page' : undefined}>
                      {entry.nav.label}
                    </a>
                  </li>
                ))}
              </ul>
            ))}
          </nav>
          {/* One group, so that on a narrow window it wraps as a whole and stays at the right. */}
          <div className="topbar__end">
            <NetworkPill />
            <AuthIndicator />
          </div>
        </header>
        <main id="main" ref={mainRef} className="content" tabIndex={-1}>
          <SessionNotice />
          {/* Keyed by the route, so every screen starts afresh and announces itself once shown. */}
          <Suspense key={route?.path ?? ''} fallback={null}>
            {route ? <RoutedScreen route={route} /> : <NotFoundScreen />}
            <Shown onShown={focusHeading} />
          </Suspense>
        </main>
      </div>
    </BootInfoContext.Provider>
  );
}

/** A route's screen behind the permission gate. */
function RoutedScreen({ route }: { route: RouteEntry }) {
  const Screen = route.screen;
  return (
    <RequirePerm path={route.path} permission={route.permission}>
      <Screen />
    </RequirePerm>
  );
}

/** Calls `onShown` once its siblings are on screen, which for a lazily loaded screen is after it has loaded. */
function Shown({ onShown }: { onShown: () => void }) {
  const callback = useRef(onShown);
  useEffect(() => {
    callback.current = onShown;
  });
  useEffect(() => callback.current(), []);
  return null;
}

/** The skip link must not change the hash, which would be read as a route. */
function skipToMain(event: MouseEvent<HTMLAnchorElement>) {
  event.preventDefault();
  document.getElementById('main')?.focus();
}
