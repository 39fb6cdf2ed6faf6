import { invoke, type LogLevel } from '../bridge';

export interface Logger {
  debug(message: string, data?: Record<string, unknown>): void;
  info(message: string, data?: Record<string, unknown>): void;
  warn(message: string, data?: Record<string, unknown>): void;
  error(message: string, data?: Record<string, unknown>): void;
}

/**
 * Writes one record to the console and forwards it to the host's log file.
 * Logging is best effort: a host that cannot be reached, or data that cannot
 * be serialised, must never turn a log call into a failure of its caller.
 */
function write(level: LogLevel, target: string, message: string, data?: Record<string, unknown>): void {
  let text = message;
  if (data && Object.keys(data).length > 0) {
    try {
      text = `${message} ${JSON.stringify(data)}`;
    } catch {
      text = `${message} (data could not be serialised)`;
    }
  }
  try {
    console[level](`[${target}] ${text}`);
    invoke('log', { level, target, message: text }).catch(() => {
      // The host is unreachable or refused the record; the console copy is all we can keep.
    });
  } catch {
    // Nothing sensible is left to do when even the console fails.
  }
}

/** A named logger; the name becomes the source shown in brackets in the host log. */
export function createLogger(scope: string): Logger {
  return {
    debug: (message, data) => write('debug', scope, message, data),
    info: (message, data) => write('info', scope, message, data),
    warn: (message, data) => write('warn', scope, message, data),
    error: (message, data) => write('error', scope, message, data),
  };
}
