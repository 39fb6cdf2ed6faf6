import '@fontsource-variable/inter';
import { QueryClientProvider } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { bootstrap } from './app/bootstrap';
import { initBridge } from './bridge';
import { createQueryClient, followWindowFocus } from './shared/query';
import { settingsStore, startThemeSync } from './shared/settings';
import './theme.css';
import './styles.css';

// The bridge goes first: in browser mode it takes the token out of the
// address bar before anything else can read or record the address.
initBridge();

// The page theme follows the settings document from the moment it arrives,
// and the operating system's preference while the theme is "system".
startThemeSync(settingsStore, window);

const container = document.getElementById('root');
if (!container) {
  throw new Error('The page has no #root element to render into');
}

// Start-up begins at once and the splash renders beside it, staying up while
// the host opens the database and applies migrations. The no-op handler marks
// an early failure as handled: the App reports it once it has mounted.
// One screen data cache for the whole page, re-reading stale data when the window is raised.
const queryClient = createQueryClient();
followWindowFocus(window);

const root = createRoot(container);
const boot = bootstrap();
boot.catch(() => {});
root.render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <App boot={boot} restart={bootstrap} />
    </QueryClientProvider>
  </StrictMode>,
);
