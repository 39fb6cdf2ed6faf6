// Starts the real executable in browser mode for the end-to-end tests and
// hands back the address it prints, so the tests drive exactly what a person
// running `halvern serve` would open.
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';

const execFileAsync = promisify(execFile);

const URL_PATTERN = /http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-fA-F]+)/;
const START_TIMEOUT_MS = 30_000;
const STOP_TIMEOUT_MS = 5_000;
// The host also logs to standard output; keep only the tail for failure reports.
const OUTPUT_TAIL_CHARS = 8_000;

/**
 * The executable under test. A missing one is an error, never a skip: a run
 * that silently tested nothing would look the same as a green one.
 */
export function requireHalvernBin() {
  const bin = process.env.HALVERN_BIN;
  if (!bin) {
    throw new Error('HALVERN_BIN is not set: build the halvern executable and set HALVERN_BIN to its path');
  }
  if (!existsSync(bin)) {
    throw new Error(`HALVERN_BIN points to ${bin}, which does not exist`);
  }
  return bin;
}

/** A fresh, empty data folder, resolved so that paths the host reports compare equal. */
export async function makeDataDir() {
  return realpath(await mkdtemp(join(tmpdir(), 'halvern-e2e-')));
}

export async function removeDataDir(dataDir) {
  if (dataDir) await rm(dataDir, { recursive: true, force: true });
}

/** Runs one host command from the command line (`halvern call NAME [ARGS]`) and returns its JSON result. */
export async function callHost(dataDir, name, args) {
  const bin = requireHalvernBin();
  const argv = ['--data-dir', dataDir, 'call', name];
  if (args !== undefined) argv.push(JSON.stringify(args));
  const { stdout } = await execFileAsync(bin, argv, { timeout: START_TIMEOUT_MS });
  const printed = JSON.parse(stdout);
  // Accept the bare result as well as the bridge envelope around it.
  if (printed && typeof printed === 'object' && printed.ok === true && 'result' in printed) {
    return printed.result;
  }
  if (printed && typeof printed === 'object' && printed.ok === false) {
    throw new Error(`halvern call ${name} failed: ${printed.error}`);
  }
  return printed;
}

/**
 * Sets general settings as the machine's operator does (`halvern call
 * settings.setSection`): addresses and the sync transport are not the page's
 * to change before anyone has signed in. Run it while no server holds the folder.
 */
export async function configureHost(dataDir, patch) {
  return callHost(dataDir, 'settings.setSection', { section: 'general', patch });
}

/** Replaces the database file with bytes SQLite cannot open, so start-up has to fail. */
export async function writeCorruptDatabase(dataDir) {
  const { databasePath } = await callHost(dataDir, 'app_paths');
  if (!databasePath) throw new Error('app_paths returned no databasePath');
  await mkdir(dirname(databasePath), { recursive: true });
  await writeFile(databasePath, 'this is not a database\n'.repeat(512));
  return databasePath;
}

/**
 * Starts `halvern --data-dir DIR serve --port 0` and resolves once it prints
 * its address. The returned `stop` ends the process; call it in `after`.
 */
export async function startServe(dataDir) {
  const bin = requireHalvernBin();
  const child = spawn(bin, ['--data-dir', dataDir, 'serve', '--port', '0'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });

  let output = '';
  const remember = (line) => {
    output = (output + line + '\n').slice(-OUTPUT_TAIL_CHARS);
  };
  // Both streams are read to the end: a full pipe would stall the host.
  const stderrLines = createInterface({ input: child.stderr });
  stderrLines.on('line', remember);
  const stdoutLines = createInterface({ input: child.stdout });

  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      reject(new Error(`halvern serve printed no address within ${START_TIMEOUT_MS} ms. Output:\n${output}`));
    }, START_TIMEOUT_MS);
    stdoutLines.on('line', (line) => {
      remember(line);
      const match = URL_PATTERN.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve({ url: match[0], port: Number(match[1]), token: match[2] });
      }
    });
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`halvern serve exited (code ${code}, signal ${signal}) before printing its address. Output:\n${output}`));
    });
  }).catch(async (error) => {
    await stopChild(child, exited);
    throw error;
  });

  return {
    ...address,
    origin: `http://127.0.0.1:${address.port}`,
    dataDir,
    output: () => output,
    stop: () => stopChild(child, exited),
  };
}

async function stopChild(child, exited) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
  await exited;
  clearTimeout(timer);
}

/** Calls one command through the bridge of a running server, as the page would, and returns its result. */
export async function invokeHost(server, name, args = {}) {
  const response = await fetch(`${server.origin}/api/invoke`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Halvern-Token': server.token },
    body: JSON.stringify({ name, args }),
  });
  const envelope = await response.json();
  if (!envelope.ok) throw new Error(`${name} failed: ${envelope.error}`);
  return envelope.result;
}

/**
 * Opens a demo session on the server through the bridge, as the sign-in form
 * would, without keeping it in a keyring (the end-to-end runs have none).
 * The demo administrator holds every permission.
 */
export async function signInDemo(server, email = 'dana.whitlock@example.com') {
  const response = await fetch(`${server.origin}/api/invoke`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Halvern-Token': server.token },
    body: JSON.stringify({
      name: 'identity.login',
      args: { email, password: 'demo-pass', demoOnly: true, persistSession: false },
    }),
  });
  const envelope = await response.json();
  if (!envelope.ok) throw new Error(`demo sign-in failed: ${envelope.error}`);
  return envelope.result;
}
