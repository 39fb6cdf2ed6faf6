import { invoke } from '../../bridge';
import { onScreenChange } from '../routes';

/**
 * The page's side of the anonymous usage statistics. The core decides
 * whether anything is sent (data.anonymousTelemetry), takes the ids out of
 * paths and error texts, and never reports a failure: a call that fails
 * here is dropped without a word, because statistics must never get in a
 * person's way.
 */
let started = false;

function quietly(call: Promise<unknown>): void {
  call.catch(() => undefined);
}

/** The text of whatever an unhandled failure carried. */
function reasonText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === 'string') return reason;
  return '';
}

/** Once per session: session_start, screen views, and crashes in the web view. */
export function startTelemetry(target: Window = window): void {
  if (started) return;
  started = true;
  const timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone ?? '';
  quietly(invoke('telemetry.start', { locale: target.navigator.language ?? '', timeZone }));
  onScreenChange((path) => quietly(invoke('telemetry.trackScreen', { path })));
  target.addEventListener('error', (event) => {
    quietly(invoke('telemetry.trackCrash', { kind: 'error', message: event.message || reasonText(event.error) }));
  });
  target.addEventListener('unhandledrejection', (event) => {
    quietly(invoke('telemetry.trackCrash', { kind: 'unhandledrejection', message: reasonText(event.reason) }));
  });
}
