import { describe, expect, it } from 'vitest';
import { SseParser, type SseMessage } from './sse';

function feed(chunks: string[]): SseMessage[] {
  const parser = new SseParser();
  return chunks.flatMap((chunk) => parser.push(chunk));
}

describe('SseParser', () => {
  it('reassembles events whose lines are cut anywhere across chunks', () => {
    const stream = 'event: sync.progress\ndata: {"done":3,"total":7}\n\nevent: log://log\ndata: {"message":"hi"}\n\n';
    const expected = [
      { event: 'sync.progress', data: '{"done":3,"total":7}' },
      { event: 'log://log', data: '{"message":"hi"}' },
    ];
    // Every possible split point, so a cut inside a field name, a value or
    // between the two line breaks of a dispatch is covered.
    for (let cut = 0; cut <= stream.length; cut++) {
      expect(feed([stream.slice(0, cut), stream.slice(cut)]), `cut at ${cut}`).toEqual(expected);
    }
    expect(feed(stream.split(''))).toEqual(expected);
  });

  it('returns every event of a chunk that holds several, and JSON data survives intact', () => {
    const events = feed([
      ': keep-alive\n\nevent: a\ndata: {"n":1}\n\nevent: b\ndata: [1,2]\n\ndata: "plain"\n\nevent: c\ndata: {"x":',
    ]);
    expect(events).toEqual([
      { event: 'a', data: '{"n":1}' },
      { event: 'b', data: '[1,2]' },
      { event: 'message', data: '"plain"' },
    ]);
    expect(events.map((e) => JSON.parse(e.data))).toEqual([{ n: 1 }, [1, 2], 'plain']);
  });

  it.each([
    ['CR LF line breaks', 'event: x\r\ndata: 1\r\n\r\n'],
    ['CR line breaks', 'event: x\rdata: 1\r\r'],
    ['no space after the colon', 'event:x\ndata:1\n\n'],
  ])('accepts %s', (_label, stream) => {
    expect(feed([stream])).toEqual([{ event: 'x', data: '1' }]);
  });

  it('does not dispatch early when a CR LF pair is split between chunks', () => {
    expect(feed(['event: x\r', '\ndata: 1\r', '\n\r', '\n'])).toEqual([{ event: 'x', data: '1' }]);
  });

  it('joins multi-line data with line feeds and keeps a leading space beyond the first', () => {
    expect(feed(['data: {"a":\ndata:  1}\n\n'])).toEqual([{ event: 'message', data: '{"a":\n 1}' }]);
  });

  it('drops an event without data and does not let its name leak into the next', () => {
    expect(feed(['event: ping\n\ndata: 2\n\n'])).toEqual([{ event: 'message', data: '2' }]);
  });

  it('forgets a half-read event on reset, as after a reconnect', () => {
    const parser = new SseParser();
    expect(parser.push('event: stale\ndata: {"half"')).toEqual([]);
    parser.reset();
    expect(parser.push('data: 1\n\n')).toEqual([{ event: 'message', data: '1' }]);
  });
});
