import '@fontsource-variable/inter';
import { bootstrap } from './app/bootstrap';
import { initBridge } from './bridge';
import { settingsStore } from './shared/settings/store';
import { startThemeSync } from './shared/settings/theme';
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

// Start-up is asked for before React and the screens are loaded: this entry
// holds only the bridge and the stores, so the core opens the database and
// restores the session while the rest of the page loads; the splash renders
// as soon as it has. The no-op handler marks an early failure as handled:
// the App reports it once it has mounted.
const boot = bootstrap();
boot.catch(() => {});
import('./app/mount').then(
  ({ mount }) => mount(container, boot, bootstrap),
  (error: unknown) => {
    container.textContent = `Halvern could not load its screens: ${error instanceof Error ? error.message : String(error)}`;
  },
);
