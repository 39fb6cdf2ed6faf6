import type { HalvernMessageHandler } from './bridge/windowDoor';

declare global {
  interface Window {
    /** Present only inside the desktop window, where WebKitGTK exposes the host's script message handler. */
    webkit?: {
      messageHandlers?: {
        halvern?: HalvernMessageHandler;
      };
    };
    /** Installed by the bridge in the desktop window; the host calls it to deliver events. */
    __halvernEmit?: (name: string, payload: unknown) => void;
  }
}

export {};
