import { Suspense, useEffect, useRef, type MouseEvent } from 'react';
import type { BootInfo } from './bootstrap';
import { useRoute, useRoutePath, type ResolvedRoute } from './router';
import { NotFoundScreen } from './screens/NotFoundScreen';
import { OfflineBanner } from './shell/OfflineBanner';
import { Sidebar } from './shell/Sidebar';
import { TopBar } from './shell/TopBar';
import { UpdateBanner } from './shell/UpdateBanner';
import { SessionNotice } from '../shared/auth';
import { BootInfoContext } from '../shared/boot';
import { SearchShortcut } from '../features/search/SearchShortcut';
import { RequirePerm } from '../shared/permissions';
import { reportScreen, RouteParamsContext } from '../shared/routes';
import { Spinner } from '../ui';

const PRODUCT = 'Halvern';

/**
 * The application frame around every screen: the sidebar on the left; to its
 * right the top bar, the banners and the routed screen, which scrolls on its own.
 */
export function Shell({ info }: { info: BootInfo }) {
  const path = useRoutePath();
  const route = useRoute();
  const mainRef = useRef<HTMLElement>(null);
  const firstScreen = useRef(true);

  useEffect(() => reportScreen(path), [path]);

  useEffect(() => {
    document.title = route ? `${route.entry.title} · ${PRODUCT}` : `Page not found · ${PRODUCT}`;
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
    mainRef.current?.scrollTo?.(0, 0);
    // A screen that put the focus on its own first control (the Search screen's box) keeps it there.
    const active = document.activeElement;
    if (active && active !== mainRef.current && mainRef.current?.contains(active)) return;
    mainRef.current?.querySelector<HTMLElement>('h1')?.focus();
  };

  return (
    <BootInfoContext.Provider value={info}>
      <div className="shell">
        <a className="skip-link" href="#main" onClick={skipToMain}>
          Skip to content
        </a>
        <Sidebar path={path} version={info.host.appVersion || 'dev'} />
        <div className="shell__column">
          <TopBar />
          <UpdateBanner />
          <OfflineBanner />
          <main id="main" ref={mainRef} className="content" tabIndex={-1}>
            <div className="content__inner">
              <SessionNotice />
              {/* Keyed by the path, so every screen starts afresh and announces itself once shown. */}
              <Suspense key={path} fallback={<ScreenLoading />}>
                {route ? <RoutedScreen route={route} /> : <NotFoundScreen />}
                <Shown onShown={focusHeading} />
              </Suspense>
            </div>
          </main>
        </div>
        <SearchShortcut />
      </div>
    </BootInfoContext.Provider>
  );
}

/** A route's screen behind the permission gate, with its route parameters. */
function RoutedScreen({ route }: { route: ResolvedRoute }) {
  const Screen = route.entry.screen;
  return (
    <RouteParamsContext.Provider value={route.params}>
      <RequirePerm path={route.entry.path} permission={route.entry.permission}>
        <Screen />
      </RequirePerm>
    </RouteParamsContext.Provider>
  );
}

/** While a screen's code loads; after the first load of each screen this is rarely seen. */
function ScreenLoading() {
  return (
    <div className="screen-loading">
      <Spinner label="Opening the screen…" size={22} />
    </div>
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
