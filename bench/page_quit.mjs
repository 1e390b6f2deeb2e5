// Benchmark of the program's end: the time from the page's quit (QuitApp, what the window's
// close button calls) to the end of Tarvok.exe, once idle and once while a page call is still
// running (a WebDAV test of a loopback server that takes the connection and never answers, as a
// slow server or a long listing would hold a call). The two take turns, idle first in round 1;
// each round starts a fresh program. Prints the medians and one result line: the end with a call
// running against the idle end, which has no target. It is no test and CI never runs it.
//   node bench/page_quit.mjs [ROUNDS]   (Wine environment up, TARVOK_EXE_UNIX set)
import net from 'node:net';
import { openBrowser, pageCall, startTarvok } from '../tests/page/harness.mjs';
import { ALTERNATING, median, result } from './bench_result.mjs';

const rounds = Number(process.argv[2] || 5);
const silent = net.createServer(() => {}).listen(0, '127.0.0.1');
await new Promise((r) => silent.once('listening', r));

async function quitTime(withCallRunning) {
  const app = await startTarvok();
  const browser = await openBrowser();
  try {
    const page = await browser.open(await app.waitForUrl(0));
    await page.waitForSelector('[data-page="main"][data-startup="done"]', { timeout: 60000 });
    await new Promise((r) => setTimeout(r, 3000));  // the start's own work is over
    if (withCallRunning) {
      pageCall(page, 'WebDavTest', [{ name: 'b', url: `http://127.0.0.1:${silent.address().port}/`, user: '', password: '' }]).catch(() => {});
      await new Promise((r) => setTimeout(r, 100));
    }
    const ended = new Promise((resolve) => app.child.once('exit', resolve));
    const t0 = performance.now();
    pageCall(page, 'QuitApp').catch(() => {});
    await ended;
    return performance.now() - t0;
  } finally {
    await browser.close();
    await app.stop().catch(() => {});
  }
}

const times = { idle: [], busy: [] };
for (let i = 0; i < rounds; i++) {
  for (const busy of i % 2 === 0 ? [false, true] : [true, false]) times[busy ? 'busy' : 'idle'].push(await quitTime(busy));
}
silent.close();
const f = (t) => t.toFixed(0);
const idle = median(times.idle);
const busy = median(times.busy);
console.log(`end after quit, idle: median ${f(idle)} ms (${times.idle.map(f).join(', ')})`);
console.log(`end after quit, a call running: median ${f(busy)} ms (${times.busy.map(f).join(', ')}); `
  + `${(busy / idle).toFixed(2)}x the idle end (no target); ${rounds} rounds, idle first in round 1, then in turns`);
result({ benchmark: 'page_quit', figure: 'end after quit with a page call running, against idle', ref: idle, ours: busy,
  target: '', rounds, first: ALTERNATING });
