export type EventHandler = (payload: unknown) => void;

/**
 * Keeps the listeners per event name and tells the front door when the first
 * listener arrives and the last one leaves, so that the browser door holds an
 * event stream open only while someone is listening.
 */
export class EventHub {
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private count = 0;
  private stopWatching: (() => void) | null = null;

  constructor(private readonly watch: () => () => void) {}

  add(eventName: string, handler: EventHandler): () => void {
    let set = this.handlers.get(eventName);
    if (!set) {
      set = new Set();
      this.handlers.set(eventName, set);
    }
    // Wrapping makes every subscription distinct, so the same function
    // subscribed twice needs two unsubscribes, as callers would expect.
    const entry: EventHandler = (payload) => handler(payload);
    set.add(entry);
    this.count++;
    if (this.count === 1) {
      this.stopWatching = this.watch();
    }

    let active = true;
    return () => {
      if (!active) return;
      active = false;
      set.delete(entry);
      if (set.size === 0) this.handlers.delete(eventName);
      this.count--;
      if (this.count === 0 && this.stopWatching) {
        const stop = this.stopWatching;
        this.stopWatching = null;
        stop();
      }
    };
  }

  dispatch(eventName: string, payload: unknown): void {
    const set = this.handlers.get(eventName);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        // One faulty screen must not keep the event from the others.
        console.error(`Listener for "${eventName}" failed`, error);
      }
    }
  }
}
