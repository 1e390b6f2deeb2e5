// The README's start command, `bash scripts/run.sh`, as a person uses it twice: what the program
// keeps (here a pinned folder) is there again at the second start, because the start command keeps
// the person's Wine prefix in its data folder (TARVOK_DATA_DIR) instead of making a new one, and
// each run removes the folder it made for that run alone. Without a display the command prints
// the page's address, which a headless browser opens as a person's browser would.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { pageCall, pageFixture, waitFor, windowsPath } from './harness.mjs';

const TIMEOUT = 300000;
const RUN = fileURLToPath(new URL('../../scripts/run.sh', import.meta.url));
const tarvok = pageFixture();
let data;

// The processes below `pid` (its children, theirs, ...).
function descendants(pid) {
  const parentOf = new Map();
  for (const p of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      parentOf.set(Number(p), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const below = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [p, parent] of parentOf) {
      if (below.has(parent) && !below.has(p)) {
        below.add(p);
        grew = true;
      }
    }
  }
  below.delete(pid);
  return [...below];
}
// The value of `name` in the environment of a process below `pid` that has it.
function envBelow(pid, name) {
  for (const p of descendants(pid)) {
    try {
      const entry = fs.readFileSync(`/proc/${p}/environ`, 'utf8').split('\0').find((e) => e.startsWith(`${name}=`));
      if (entry) return entry.slice(name.length + 1);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

// One run of the start command without a display: answers what the page said, the run's own
// folder and the command's exit code once the page's quit has ended it.
async function oneRun(work) {
  const env = { ...process.env, TARVOK_DATA_DIR: data };
  for (const name of ['DISPLAY', 'WINEPREFIX', 'TARVOK_URL_FILE', 'TARVOK_RUN_DIR', 'TARVOK_XVFB_PID', 'TARVOK_KEEP_DISPLAY']) delete env[name];
  const child = spawn('bash', [RUN], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  // A run the test did not see to its end: SIGTERM (its exit trap ends its Wine), then SIGKILL.
  tarvok.later(async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGTERM');
    if ((await Promise.race([exited, new Promise((r) => setTimeout(() => r('still running'), 60000))])) === 'still running') {
      child.kill('SIGKILL');
      await exited;
    }
  });
  let url = null;
  await waitFor(() => {
    const m = output.match(/Open the page at:\n(http:\/\/127\.0\.0\.1:\d+\/\S*)/);
    url = m ? m[1] : null;
    return url !== null;
  }, 180000, `the start command prints the page's address\n${output}`);
  const runDir = envBelow(child.pid, 'TARVOK_RUN_DIR');
  const browser = await tarvok.browser();
  const page = await browser.open(url);
  await page.waitForSelector('[data-page="main"][data-startup="done"]', { timeout: 60000 });
  const said = await work(page);
  pageCall(page, 'QuitApp').catch(() => {});
  const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r('still running'), 60000))]);
  if (code === 'still running') child.kill('SIGTERM');
  const result = { said, runDir, code: await exited, output };
  await browser.close();  // before the next run; the fixture ends it in any case
  return result;
}

test('the start command keeps the person\'s data from one run to the next and removes its run folder', { timeout: TIMEOUT }, async () => {
  data = tarvok.scratch('startcmd');
  const folder = windowsPath(tarvok.scratch('startcmd-pin'));
  const first = await oneRun(async (page) => {
    const r = await pageCall(page, 'PinFolder', [folder]);
    assert.ok(r.ok, r.message);
  });
  assert.equal(first.code, 0, first.output);
  assert.ok(first.runDir, 'the run had a folder of its own');
  assert.equal(fs.existsSync(first.runDir), false, `the first run removed ${first.runDir}`);
  assert.ok(fs.existsSync(path.join(data, 'prefix', 'drive_c')), 'the prefix lies in the data folder');

  const second = await oneRun(async (page) => {
    const r = await pageCall(page, 'GetPinnedItems');
    assert.ok(r.ok, r.message);
    return r.result.map((p) => p.path);
  });
  assert.equal(second.code, 0, second.output);
  assert.ok(second.said.some((p) => p.toLowerCase() === folder.toLowerCase()), `the pin is there again: ${JSON.stringify(second.said)}`);
  assert.notEqual(second.runDir, first.runDir);
  assert.equal(fs.existsSync(second.runDir), false, `the second run removed ${second.runDir}`);
});
