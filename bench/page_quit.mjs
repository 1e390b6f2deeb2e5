// Benchmark of the program's end: the time from the page's quit (QuitApp, what the window's
// close button calls) to the end of Tarvok.exe, once idle and once while a page call is still
// running (a WebDAV test of a loopback server that takes the connection and never answers, as a
// slow server or a long listing would hold a call). Prints the medians; it is no test and CI never
// runs it.
//   node bench/page_quit.mjs [ROUNDS]   (Wine environment up, TARVOK_EXE_UNIX set)
import net from 'node:net';
import { openBrowser, pageCall, startTarvok } from '../tests/page/harness.mjs';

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

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
for (const [label, busy] of [['idle', false], ['a call running', true]]) {
  const times = [];
  for (let i = 0; i < rounds; i++) times.push(await quitTime(busy));
  console.log(`end after quit, ${label}: median ${median(times).toFixed(0)} ms (${times.map((t) => t.toFixed(0)).join(', ')})`);
}
silent.close();
