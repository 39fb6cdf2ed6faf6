import { invoke, type AppPaths } from '../bridge';
import type { BootInfo } from '../shared/boot';
import { createLogger } from '../logging';
import { authStore } from '../shared/auth/store';
import { settingsStore } from '../shared/settings/store';
import { startTelemetry } from '../shared/telemetry';

export type { BootInfo };

/**
 * Why start-up stopped, with the places a person needs to look at to fix it:
 * the database file and the log folder. The paths are null when even the host
 * could not name them.
 */
export class BootFailure extends Error {
  constructor(
    message: string,
    readonly paths: AppPaths | null,
  ) {
    super(message);
    this.name = 'BootFailure';
  }
}

const log = createLogger('bootstrap');

/**
 * Runs the start-up steps in order. Opening the database comes first because
 * the host applies pending migrations there, and nothing else may touch the
 * data before that has finished. Safe to run again after a failure: the core
 * opens the database afresh and the stores start following again.
 */
export async function bootstrap(): Promise<BootInfo> {
  try {
    const database = await invoke('database.open');
    log.info('Local database opened', { schemaVersion: database.schemaVersion });
    // Settings come straight after the database: every later step and every
    // screen reads them, and the theme is applied as soon as they arrive.
    await settingsStore.start();
    // The core restored the session while opening the database; the page
    // follows the authentication state from here on.
    await authStore.start();
    // Usage statistics start with the session; they never hold up start-up.
    startTelemetry();
    const host = await invoke('host_metadata');
    const paths = await invoke('app_paths');
    log.info('Start-up finished', { appVersion: host.appVersion });
    return { database, host, paths };
  } catch (error) {
    const message = errorMessage(error);
    log.error('Start-up failed', { reason: message });
    throw new BootFailure(message, await readPaths());
  }
}

/** The host names its paths without the database, so they can still be shown when start-up failed. */
async function readPaths(): Promise<AppPaths | null> {
  try {
    return await invoke('app_paths');
  } catch (error) {
    log.warn('The host could not name its paths either', { reason: errorMessage(error) });
    return null;
  }
}

/** The text the boot error screen shows for whatever start-up threw. */
export function errorMessage(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.trim() === '' ? 'An unknown error stopped the start-up.' : text;
}
