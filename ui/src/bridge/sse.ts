/** One complete event of a text/event-stream, before its data is decoded. */
export interface SseMessage {
  event: string;
  data: string;
}

/**
 * An incremental parser for text/event-stream bodies. The network hands us
 * arbitrary slices of the stream, so a line, or even a CR LF pair, may be cut
 * in two; the parser keeps the unfinished tail until the next chunk arrives.
 */
export class SseParser {
  private buffer = '';
  private eventName = '';
  private dataLines: string[] = [];
  private hasData = false;
  // A chunk that ended in CR may be followed by the LF of the same line break.
  private skipLeadingLf = false;

  /** Feeds decoded text and returns every event the text completed. */
  push(chunk: string): SseMessage[] {
    let text = chunk;
    if (this.skipLeadingLf && text.startsWith('\n')) {
      text = text.slice(1);
    }
    this.skipLeadingLf = false;
    this.buffer += text;

    const messages: SseMessage[] = [];
    let start = 0;
    for (let i = 0; i < this.buffer.length; i++) {
      const ch = this.buffer[i];
      if (ch !== '\n' && ch !== '\r') continue;
      const line = this.buffer.slice(start, i);
      if (ch === '\r') {
        if (i + 1 === this.buffer.length) {
          this.skipLeadingLf = true;
        } else if (this.buffer[i + 1] === '\n') {
          i++;
        }
      }
      start = i + 1;
      const message = this.takeLine(line);
      if (message) messages.push(message);
    }
    this.buffer = this.buffer.slice(start);
    return messages;
  }

  /** Forgets any half-read event, as a new connection starts a new stream. */
  reset(): void {
    this.buffer = '';
    this.eventName = '';
    this.dataLines = [];
    this.hasData = false;
    this.skipLeadingLf = false;
  }

  private takeLine(line: string): SseMessage | null {
    if (line === '') {
      return this.dispatch();
    }
    if (line.startsWith(':')) {
      // Comment lines are the server's keep-alives.
      return null;
    }
    const colon = line.indexOf(':');
    const field = colon === -1 ? line : line.slice(0, colon);
    let value = colon === -1 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);

    if (field === 'event') {
      this.eventName = value;
    } else if (field === 'data') {
      this.dataLines.push(value);
      this.hasData = true;
    }
    // `id` and `retry` are not used: reconnection keeps its own back-off.
    return null;
  }

  private dispatch(): SseMessage | null {
    const message = this.hasData
      ? { event: this.eventName || 'message', data: this.dataLines.join('\n') }
      : null;
    this.eventName = '';
    this.dataLines = [];
    this.hasData = false;
    return message;
  }
}
