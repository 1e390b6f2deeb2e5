// Page benchmark: how long after a folder's listing the rows in view show their icons, for a
// folder whose files share one type and one whose files are of many types, each against the time
// of that listing itself (ListDir as the page sees it) in the same run. Every measurement starts a
// fresh program on the folder, so no icon is cached; the two kinds take turns, the first of each
// round alternating. Prints figures and ratios, and a result line for each kind: the icons' time
// after the listing against the listing's own, which has no target. It is no test and CI never
// runs it.
//   node bench/page_listicons.mjs <one-type folder> <many-types folder> [rounds]
//   (Wine environment up, TARVOK_EXE_UNIX set)
import { methodId, openBrowser, startTarvok, windowsPath } from '../tests/page/harness.mjs';
import { median, result } from './bench_result.mjs';

const [oneType, manyTypes, roundsArg] = process.argv.slice(2);
const rounds = Number(roundsArg) || 4;

// Runs in the page before its scripts: the start and the reply of every ListDir call.
function recordListings(listId) {
  const realFetch = window.fetch.bind(window);
  window.__listings = [];
  window.fetch = async (url, init) => {
    const start = performance.now();
    const res = await realFetch(url, init);
    if (String(url).endsWith(`/__tarvok/call/${listId}`)) {
      const [path] = JSON.parse(init.body);
      window.__listings.push({ path, start, reply: performance.now() });
    }
    return res;
  };
}

// The listing of `folder` and the moment every row whose icon is in view shows its system icon.
function fillAfterListing(page, folder) {
  return page.evaluate(async (dir) => {
    const norm = (p) => String(p).replace(/[\\/]+$/, '').toLowerCase();
    const t0 = performance.now();
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      const listing = window.__listings.filter((l) => norm(l.path) === norm(dir)).at(-1);
      const el = document.querySelector('.fv-scroll');
      if (listing && el) {
        const box = el.getBoundingClientRect();
        const rows = [...el.querySelectorAll('.fv-item')].filter((it) => {
          const r = (it.querySelector('.sys-icon-box') ?? it).getBoundingClientRect();
          return r.bottom > box.top && r.top < box.bottom;
        });
        const filled = rows.filter((it) => it.querySelector('img.sys-icon')).length;
        if (rows.length && filled === rows.length) {
          return { listing: listing.reply - listing.start, fill: performance.now() - listing.reply, rows: rows.length };
        }
      }
      if (performance.now() - t0 > 120000) return { listing: NaN, fill: NaN, rows: 0 };
    }
  }, windowsPath(folder));
}

async function measure(folder) {
  const app = await startTarvok({ args: [windowsPath(folder)] });
  const browser = await openBrowser();
  try {
    await browser.context.addInitScript(recordListings, methodId('ListDir'));
    const page = await browser.open(await app.waitForUrl(0));
    await page.setViewportSize({ width: 1200, height: 800 });
    return await fillAfterListing(page, folder);
  } finally {
    await browser.close();
    await app.stop();
  }
}

const kinds = { 'one type': oneType, 'many types': manyTypes };
const results = { 'one type': [], 'many types': [] };
for (let r = 0; r < rounds; r++) {
  const order = r % 2 === 0 ? ['one type', 'many types'] : ['many types', 'one type'];
  for (const kind of order) results[kind].push(await measure(kinds[kind]));
}

const f = (x) => x.toFixed(0);
for (const kind of Object.keys(kinds)) {
  const list = results[kind];
  // A round whose icons did not all show within its bound counts in no median.
  const filled = list.filter((m) => !Number.isNaN(m.fill));
  const listing = median(filled.map((m) => m.listing));
  const fill = median(filled.map((m) => m.fill));
  const ratio = fill / Math.max(listing, 1);
  console.log(`${kind}: listing ${f(listing)} ms, icons of the ${list.at(-1).rows} rows in view ${f(fill)} ms after it`
    + ` (medians of ${filled.length} of ${list.length}; each: ${list.map((m) => `${f(m.listing)}/${f(m.fill)}`).join(' ')})`);
  console.log(`  icons after the listing / the listing: ${ratio.toFixed(1)}x (no target)`);
  if (!filled.length) {
    console.log(`  no round of ${kind} showed every icon in view within 120 s: no result line`);
    continue;
  }
  result({ benchmark: 'page_listicons', figure: `${kind}: icons in view after the listing, against the listing`, ref: listing,
    ours: fill, ratio, target: '', rounds: filled.length,
    first: 'same page load: the listing, then the icons; one type first in round 1, then in turns' });
}
