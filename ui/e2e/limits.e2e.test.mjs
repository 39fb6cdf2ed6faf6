// What the real executable refuses from outside: calls nested too deeply
// (through browser mode and the command line) and requests refused on their
// headers, whose announced bodies are never waited for.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { makeDataDir, removeDataDir, requireHalvernBin, startServe } from './serve.mjs';

const execFileAsync = promisify(execFile);
const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);

/** Sends the bytes on a fresh connection and resolves with the status line's code once it arrives. */
function rawStatus(port, bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(bytes));
    let received = '';
    socket.on('data', (data) => {
      received += data.toString('latin1');
      const status = /^HTTP\/1\.1 (\d{3})/.exec(received);
      if (status) {
        socket.destroy();
        resolve(Number(status[1]));
      }
    });
    socket.on('error', reject);
    socket.setTimeout(5_000, () => {
      socket.destroy();
      reject(new Error('no answer within 5 s: the server waits for the body'));
    });
  });
}

describe('limits on input from outside', () => {
  let dataDir;
  let server;
  before(async () => {
    dataDir = await makeDataDir();
    server = await startServe(dataDir);
  });
  after(async () => {
    await server?.stop();
    await removeDataDir(dataDir);
  });

  const invoke = (body) =>
    fetch(`${server.origin}/api/invoke`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Halvern-Token': server.token },
      body,
    });

  test('browser mode refuses a call nested 100,000 deep and keeps answering', async () => {
    const deep = await invoke(`{"name":"host_metadata","args":${nested(100_000)}}`);
    assert.equal(deep.status, 400);
    assert.equal(await deep.text(), 'The JSON text is nested deeper than 64 levels');

    const next = await invoke(JSON.stringify({ name: 'host_metadata', args: {} }));
    assert.equal(next.status, 200);
    assert.equal((await next.json()).ok, true);
  });

  test('browser mode answers a foreign origin before the announced body arrives', async () => {
    const headers =
      `POST /api/invoke HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nOrigin: https://attacker.example\r\n` +
      `Content-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n`;
    assert.equal(await rawStatus(server.port, headers), 403);
  });

  test('the command line refuses arguments nested too deeply', async () => {
    // 60,000 levels: as deep as one command-line argument can carry.
    const refused = await execFileAsync(requireHalvernBin(), ['--data-dir', dataDir, 'call', 'host_metadata', nested(60_000)]).then(
      () => assert.fail('the call succeeded'),
      (error) => error,
    );
    assert.equal(refused.code, 1);
    assert.match(refused.stderr, /nested deeper than 64 levels/);
  });
});
