// What the sign-in suites need besides the served app: the reference
// platform (`halvern-platform`) on loopback, and a private keyring (a D-Bus
// session of its own with an unlocked gnome-keyring) for the runs that need
// a session to survive a restart.
import { spawn, execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { configureHost, requireHalvernBin, startServe } from './serve.mjs';

const execFileAsync = promisify(execFile);
const START_TIMEOUT_MS = 30_000;

/** The platform executable: HALVERN_PLATFORM_BIN, else the one built beside `halvern`. */
function platformBin() {
  const bin = process.env.HALVERN_PLATFORM_BIN || join(dirname(requireHalvernBin()), 'halvern-platform');
  if (!existsSync(bin)) throw new Error(`the reference platform ${bin} does not exist: build halvern-platform`);
  return bin;
}

/** Reads lines of a child's stream until one matches, or fails after the start-up timeout. */
function firstMatch(stream, pattern, what) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: stream });
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing useful in time`)), START_TIMEOUT_MS);
    lines.on('line', (line) => {
      const match = pattern.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    });
    stream.once('end', () => {
      clearTimeout(timer);
      reject(new Error(`${what} ended before it was ready`));
    });
  });
}

async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await exited;
}

/** Starts the reference platform on a free port with a fresh data folder; `url` is its base address. */
export async function startPlatform() {
  const dataDir = await mkdtemp(join(tmpdir(), 'halvern-platform-e2e-'));
  const child = spawn(platformBin(), ['--data-dir', dataDir, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.resume();
  const match = await firstMatch(child.stdout, /listening on (http:\/\/127\.0\.0\.1:\d+)/, 'halvern-platform');
  child.stdout.resume();
  return {
    url: match[1],
    async stop() {
      await stop(child);
      await rm(dataDir, { recursive: true, force: true });
    },
  };
}

/**
 * Points the served app's identity service at `url` as the machine's operator
 * does: the server stops, the setting is written from the command line, and
 * a new server starts on the same folder. Returns the new server.
 */
export async function useIdentityService(server, url) {
  await server.stop();
  await configureHost(server.dataDir, { identityBaseUrl: url });
  return startServe(server.dataDir);
}

/**
 * A D-Bus session of its own with an unlocked keyring, in throw-away
 * folders. `address` goes into DBUS_SESSION_BUS_ADDRESS of the processes
 * that should use it; the keyring daemon ends with the bus.
 */
export async function startKeyring() {
  const scratch = await mkdtemp(join(tmpdir(), 'halvern-keyring-e2e-'));
  const runtime = join(scratch, 'runtime');
  await mkdir(runtime, { mode: 0o700 });
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: join(scratch, 'data') };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const [address] = await firstMatch(bus.stdout, /^unix:.+$/, 'dbus-daemon');
  bus.stdout.resume();
  const busEnv = { ...env, DBUS_SESSION_BUS_ADDRESS: address };
  const keyring = execFileAsync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], {
    env: busEnv,
    timeout: START_TIMEOUT_MS,
  });
  keyring.child.stdin.end('halvern-e2e-keyring');
  await keyring;
  // The daemon claims the secrets service's name a moment after it has daemonised.
  const deadline = Date.now() + START_TIMEOUT_MS;
  for (;;) {
    const { stdout } = await execFileAsync(
      'dbus-send',
      ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
      { env: busEnv },
    );
    if (stdout.includes('boolean true')) break;
    if (Date.now() > deadline) throw new Error('the keyring never appeared on its D-Bus session');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return {
    address,
    async stop() {
      await stop(bus);
      await rm(scratch, { recursive: true, force: true });
    },
  };
}
