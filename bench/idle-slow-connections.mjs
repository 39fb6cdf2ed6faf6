// What 200 idle and 200 slow connections cost a legitimate call, on both of
// our HTTP servers: `halvern serve --demo` (browser mode) and
// `halvern-platform`. The idle clients connect and send nothing; the slow
// ones send a request line and then a header byte every 500 ms. Prints the
// answer time of 20 calls (each on a new connection) with and without them,
// and the ratio; exits non-zero if a call is not answered 200.
//
//   node bench/idle-slow-connections.mjs [build folder]
//
// The folder defaults to build/ (halvern and halvern-platform in it).
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const IDLE = 200;
const SLOW = 200;
const CALLS = 20;
const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const build = process.argv[2] ?? join(root, 'build');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function start(program, args, pattern) {
  const dataDir = await mkdtemp(join(tmpdir(), 'halvern-bench-'));
  const child = spawn(join(build, program), ['--data-dir', dataDir, ...args], { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      const match = pattern.exec(line);
      if (match) resolve(Number(match[1]));
    });
    child.once('exit', (code) => reject(new Error(`${program} exited (${code}) before serving`)));
  });
  await sleep(1000);
  return {
    port,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
      await rm(dataDir, { recursive: true, force: true });
    },
  };
}

function call(port, target) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    const socket = net.connect(port, '127.0.0.1');
    let answer = '';
    const finish = (status) => {
      socket.destroy();
      resolve({ status, ms: Number(process.hrtime.bigint() - started) / 1e6 });
    };
    socket.on('connect', () =>
      socket.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`),
    );
    socket.on('data', (data) => {
      answer += data.toString('latin1');
      const status = /^HTTP\/1\.1 (\d{3})/.exec(answer);
      if (status) finish(Number(status[1]));
    });
    socket.on('error', () => finish(0));
    setTimeout(() => finish(0), 10_000);
  });
}

async function calls(port, target) {
  const results = [];
  for (let i = 0; i < CALLS; ++i) results.push(await call(port, target));
  const times = results.map((r) => r.ms).sort((a, b) => a - b);
  return { ok: results.every((r) => r.status === 200), median: times[CALLS >> 1], max: times[CALLS - 1] };
}

function hostile(port) {
  const sockets = [];
  const timers = [];
  for (let i = 0; i < IDLE + SLOW; ++i) {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('error', () => {});
    sockets.push(socket);
    if (i >= IDLE) {
      socket.on('connect', () => {
        socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Slow: `);
        timers.push(setInterval(() => !socket.destroyed && socket.write('x'), 500));
      });
    }
  }
  return () => {
    timers.forEach(clearInterval);
    sockets.forEach((socket) => socket.destroy());
  };
}

let failed = false;
for (const [name, program, args, pattern, target] of [
  ['browser mode', 'halvern', ['serve', '--demo', '--port', '0'], /http:\/\/127\.0\.0\.1:(\d+)\//, '/'],
  ['platform', 'halvern-platform', ['--port', '0'], /listening on http:\/\/127\.0\.0\.1:(\d+)/, '/health'],
]) {
  const server = await start(program, args, pattern);
  try {
    const quiet = await calls(server.port, target);
    const stopHostile = hostile(server.port);
    await sleep(300);
    const loaded = await calls(server.port, target);
    stopHostile();
    failed ||= !quiet.ok || !loaded.ok;
    console.log(
      `${name}: ${CALLS} calls, median ${quiet.median.toFixed(1)} ms (max ${quiet.max.toFixed(1)}) alone; ` +
        `median ${loaded.median.toFixed(1)} ms (max ${loaded.max.toFixed(1)}) beside ${IDLE} idle and ${SLOW} slow ` +
        `connections; ratio ${(loaded.median / quiet.median).toFixed(2)}; all answered 200: ${quiet.ok && loaded.ok}`,
    );
  } finally {
    await server.stop();
  }
}
process.exit(failed ? 1 : 0);
