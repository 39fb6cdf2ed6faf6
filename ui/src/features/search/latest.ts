/** The answer to the latest request, or its failure. */
export type Outcome<Res> = { ok: true; value: Res } | { ok: false; error: unknown };

/**
 * Runs requests one at a time and reports only the answer to the latest.
 *
 * The core answers one call after another, so a person typing faster than
 * it searches must not queue a search per key: while one request runs, a
 * newer one waits in its place (replacing any that waited before it), and an
 * answer that is no longer the latest is dropped. A request equal to the one
 * running (by `key`) simply waits for that answer.
 */
export class LatestOnly<Req, Res> {
  private running: { key: string; ticket: number } | null = null;
  private waiting: { request: Req; key: string; ticket: number } | null = null;
  private latest = 0;

  constructor(
    private readonly run: (request: Req) => Promise<Res>,
    private readonly key: (request: Req) => string,
    private readonly report: (request: Req, outcome: Outcome<Res>) => void,
  ) {}

  /** Asks for `request`; earlier requests that have not answered yet will not be reported. */
  submit(request: Req): void {
    const key = this.key(request);
    const ticket = ++this.latest;
    if (!this.running) {
      this.start(request, key, ticket);
      return;
    }
    if (this.running.key === key) {
      // The running request is the one wanted again: its answer counts.
      this.running.ticket = ticket;
      this.waiting = null;
      return;
    }
    this.waiting = { request, key, ticket };
  }

  /** Forgets every request asked so far: none of their answers is reported. */
  cancel(): void {
    this.latest += 1;
    this.waiting = null;
  }

  /** Whether a request is running or waiting. */
  get busy(): boolean {
    return this.running !== null || this.waiting !== null;
  }

  private start(request: Req, key: string, ticket: number): void {
    const running = { key, ticket };
    this.running = running;
    const finish = (outcome: Outcome<Res>) => {
      this.running = null;
      if (running.ticket === this.latest) this.report(request, outcome);
      const next = this.waiting;
      this.waiting = null;
      if (next) this.start(next.request, next.key, next.ticket);
    };
    let started: Promise<Res>;
    try {
      started = this.run(request);
    } catch (error) {
      started = Promise.reject(error);
    }
    started.then(
      (value) => finish({ ok: true, value }),
      (error: unknown) => finish({ ok: false, error }),
    );
  }
}
