import { QueryClientProvider } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { createQueryClient, followWindowFocus } from '../shared/query';
import { App } from './App';
import type { BootInfo } from './bootstrap';

/**
 * Renders the application into the page. Loaded after the start-up has been
 * asked for, so that React and the shell load while the core opens the
 * database and restores the session.
 */
export function mount(container: HTMLElement, boot: Promise<BootInfo>, restart: () => Promise<BootInfo>): void {
  // One screen data cache for the whole page, re-reading stale data when the window is raised.
  const queryClient = createQueryClient();
  followWindowFocus(window);
  createRoot(container).render(
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <App boot={boot} restart={restart} />
      </QueryClientProvider>
    </StrictMode>,
  );
}
