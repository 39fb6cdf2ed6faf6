// Launch time and idle memory of the Halvern window against a bare WebKitGTK
// window (bench/host/WebKitBaseline.cpp), side by side in one run. Started by
// bench/host/launch.sh, which provides the display, the D-Bus session and the
// keyring.
//
// Launch: from spawning the process to the line it prints when it has
// answered the page's first message ("first bridge call answered" for
// Halvern, "first script message answered" for the baseline).
// Idle memory: the sum of PSS (/proc/PID/smaps_rollup) over the process and
// every process below it (WebKit's web and network processes) once the
// window has settled.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [halvern, baseline, runsText = '5', settleText = '4000'] = process.argv.slice(2);
const runs = Number(runsText);
const settleMs = Number(settleText);
const launchTimeoutMs = 30_000;

function children() {
  const byParent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!byParent.has(parent)) byParent.set(parent, []);
      byParent.get(parent).push(Number(entry));
    } catch {
      // The process ended while the table was read.
    }
  }
  return byParent;
}

function tree(root) {
  const byParent = children();
  const found = [root];
  for (let i = 0; i < found.length; i++) found.push(...(byParent.get(found[i]) ?? []));
  return found;
}

function pssKib(pid) {
  try {
    const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

function once(command, args, marker) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    let launchMs;
    let buffered = '';
    const timer = setTimeout(() => {
      process.kill(-child.pid, 'SIGKILL');
      reject(new Error(`${command} printed no "${marker}" within ${launchTimeoutMs} ms`));
    }, launchTimeoutMs);
    child.stdout.on('data', (chunk) => {
      if (launchMs !== undefined) return;
      buffered += chunk.toString();
      if (!buffered.includes(marker)) return;
      launchMs = Number(process.hrtime.bigint() - started) / 1e6;
      clearTimeout(timer);
      setTimeout(() => {
        const pids = tree(child.pid);
        const pss = pids.reduce((sum, pid) => sum + pssKib(pid), 0);
        const processes = pids.length;
        child.once('exit', () => resolve({ launchMs, pssMiB: pss / 1024, processes }));
        process.kill(-child.pid, 'SIGTERM');
      }, settleMs);
    });
    child.stderr.resume();
    child.on('error', reject);
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const dataDir = mkdtempSync(join(tmpdir(), 'halvern-launch-'));
const programs = {
  baseline: () => once(baseline, [], 'first script message answered'),
  halvern: () => once(halvern, ['--window', '--data-dir', dataDir], 'first bridge call answered'),
};

try {
  // One launch of each first, not counted: the files are in the page cache
  // and Halvern's database exists (a regular launch, not the first one).
  await programs.baseline();
  await programs.halvern();
  const results = { baseline: [], halvern: [] };
  for (let run = 1; run <= runs; run++) {
    for (const name of run % 2 ? ['baseline', 'halvern'] : ['halvern', 'baseline']) {
      const result = await programs[name]();
      results[name].push(result);
      console.log(
        `run ${run} ${name.padEnd(8)} launch ${result.launchMs.toFixed(0).padStart(5)} ms  ` +
          `PSS ${result.pssMiB.toFixed(1).padStart(6)} MiB over ${result.processes} processes`,
      );
    }
  }
  const launch = (name) => median(results[name].map((r) => r.launchMs));
  const pss = (name) => median(results[name].map((r) => r.pssMiB));
  console.log(`\nmedians over ${runs} runs (settled ${settleMs} ms before reading memory):`);
  console.log(`baseline  launch ${launch('baseline').toFixed(0)} ms  idle PSS ${pss('baseline').toFixed(1)} MiB`);
  console.log(`halvern   launch ${launch('halvern').toFixed(0)} ms  idle PSS ${pss('halvern').toFixed(1)} MiB`);
  console.log(
    `extra     launch ${(launch('halvern') - launch('baseline')).toFixed(0)} ms (ratio ` +
      `${(launch('halvern') / launch('baseline')).toFixed(2)})  idle PSS ${(pss('halvern') - pss('baseline')).toFixed(1)} MiB`,
  );
} finally {
  rmSync(dataDir, { recursive: true, force: true });
}
