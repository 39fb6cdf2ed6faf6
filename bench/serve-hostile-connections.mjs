// What 32 hostile connections cost `halvern serve`: each one announces a
// 16 MiB call from a foreign origin without the launch's token and then sends
// the body as fast as the server takes it. Prints the server's resident
// memory before, at its peak and after, and how the connections were answered.
//
//   node bench/serve-hostile-connections.mjs [path/to/halvern]
//
// The executable defaults to $HALVERN_BIN, then build/halvern.
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const CONNECTIONS = 32;
const BODY_BYTES = 16 * 1024 * 1024;
const CHUNK = Buffer.alloc(64 * 1024, 0x5b); // '[' over and over
const ATTACK_MS = 20_000;

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const bin = process.argv[2] ?? process.env.HALVERN_BIN ?? join(root, 'build', 'halvern');

async function memory(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)?.[1] ?? NaN);
  return { rss: kib('VmRSS'), peak: kib('VmHWM') };
}

const mb = (kib) => `${(kib / 1024).toFixed(1)} MB`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function attack(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let answer = '';
    let sent = 0;
    let settled = false;
    const finish = (outcome) => {
      if (settled) return;
      settled = true;
      socket.destroy();
      resolve({ outcome, sent });
    };
    const pump = () => {
      while (sent < BODY_BYTES && !socket.destroyed) {
        sent += CHUNK.length;
        if (!socket.write(CHUNK)) return socket.once('drain', pump);
      }
    };
    socket.on('connect', () => {
      socket.write(
        `POST /api/invoke HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: https://attacker.example\r\n` +
          `Content-Type: application/json\r\nContent-Length: ${BODY_BYTES}\r\n\r\n`,
      );
      pump();
    });
    socket.on('data', (data) => {
      answer += data.toString('latin1');
      const status = /^HTTP\/1\.1 (\d{3})/.exec(answer);
      if (status) finish(status[1]);
    });
    socket.on('error', () => finish('reset'));
    socket.on('close', () => finish('closed'));
    setTimeout(() => finish('timed out'), ATTACK_MS);
  });
}

const dataDir = await mkdtemp(join(tmpdir(), 'halvern-bench-'));
const child = spawn(bin, ['--data-dir', dataDir, 'serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
try {
  const port = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const match = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(line);
      if (match) resolve(Number(match[1]));
    });
    child.once('exit', (code) => reject(new Error(`${bin} exited (${code}) before serving`)));
  });
  await sleep(1500); // start-up settles: database opened, first log lines written

  const before = await memory(child.pid);
  let highest = before.rss;
  const sampler = setInterval(async () => {
    highest = Math.max(highest, (await memory(child.pid)).rss);
  }, 50);
  const started = Date.now();
  const results = await Promise.all(Array.from({ length: CONNECTIONS }, () => attack(port)));
  const elapsed = Date.now() - started;
  clearInterval(sampler);
  await sleep(500);
  const after = await memory(child.pid);

  const outcomes = {};
  for (const { outcome } of results) outcomes[outcome] = (outcomes[outcome] ?? 0) + 1;
  const bodyBytes = results.reduce((sum, { sent }) => sum + sent, 0);
  console.log(`halvern serve, ${CONNECTIONS} connections announcing ${BODY_BYTES / 1024 / 1024} MiB each`);
  console.log(`  resident before: ${mb(before.rss)}`);
  console.log(`  resident peak:   ${mb(highest)} sampled every 50 ms (VmHWM over the whole run ${mb(after.peak)})`);
  console.log(`  resident after:  ${mb(after.rss)}`);
  console.log(`  answers: ${JSON.stringify(outcomes)} within ${elapsed} ms; body bytes the clients managed to write: ${mb(bodyBytes / 1024)}`);
} finally {
  child.kill('SIGTERM');
  await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
  await rm(dataDir, { recursive: true, force: true });
}
