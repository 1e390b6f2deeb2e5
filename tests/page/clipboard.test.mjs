// Cut, copy and paste in the real page against the real program and another program on the same
// clipboard: Ctrl+C, Ctrl+X and Ctrl+V between the panes of a split tab (with the name-conflict
// question), a cut that moves once, and files going both ways between the page and clip_peer.exe.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { WINE, pageCall, pageFixture, subscribe, tarvokExe, toastMatching, windowsPath } from './harness.mjs';
import { item, norm, openSplit, pane, pressIn, waitNames } from './splitPanes.mjs';

const TIMEOUT = 240000;
const tarvok = pageFixture();

// clip_peer.exe beside the program, started once for the file ("clip_peer serve"): answers a
// command's output lines.
let peerProcess = null;
function startPeer() {
  const exe = path.join(path.dirname(tarvokExe()), 'clip_peer.exe');
  const child = spawn(WINE, [exe, 'serve'], { stdio: ['pipe', 'pipe', 'pipe'] });
  const waiting = [];  // { resolve, reject, lines } in the order the commands were sent
  let buffered = '';
  let ended = null;
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    buffered += d;
    let eol;
    while ((eol = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, eol).replace(/\r$/, '');
      buffered = buffered.slice(eol + 1);
      const w = waiting[0];
      if (!w) continue;
      if (line !== 'end') {
        if (line) w.lines.push(line);
        continue;
      }
      waiting.shift();
      const status = w.lines.pop();
      if (status === 'status 0') w.resolve(w.lines);
      else w.reject(new Error(`clip_peer ${w.name}: ${status}`));
    }
  });
  const fail = (why) => {
    ended = new Error(`clip_peer ended: ${why}`);
    for (const w of waiting.splice(0)) w.reject(ended);
  };
  child.on('error', (e) => fail(e.message));
  child.on('exit', (code, signal) => fail(`${code ?? signal}`));
  return {
    run(args) {
      if (ended) return Promise.reject(ended);
      return new Promise((resolve, reject) => {
        waiting.push({ resolve, reject, lines: [], name: args[0] });
        child.stdin.write(`${args.join('\t')}\n`);
      });
    },
    stop() {
      child.stdin.end();
      return new Promise((resolve) => (ended && child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    },
  };
}
function peer(args) {
  peerProcess ??= startPeer();
  return peerProcess.run(args);
}
after(async () => {
  if (peerProcess) await peerProcess.stop();
});

// Reads the clipboard through the other program until `accept(lines)` holds (the page writes the
// clipboard in the background of a cut or copy); answers the lines.
async function peerSees(accept, timeoutMs = 30000) {
  const until = Date.now() + timeoutMs;
  let lines = [];
  for (;;) {
    lines = await peer(['read']);
    if (accept(lines)) return lines;
    if (Date.now() > until) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`the other program never saw the expected clipboard: ${JSON.stringify(lines)}`);
}

const filesOf = (lines) => lines.filter((l) => l.startsWith('file ')).map((l) => norm(l.slice(5)));

const fixture = (layout) => tarvok.tree('clip', layout);

const namesIn = (page, i) => pane(page, i).locator('.fv-item .fv-name').allTextContents().then((t) => t.map((s) => s.trim()).sort());

const splitOn = (a, b) => openSplit(tarvok, a, b);

describe('clipboard (real Tarvok.exe, headless Chromium, another program)', () => {
  test('Ctrl+C in one pane, Ctrl+V in the other asks about the taken name; the other program reads the copy', { timeout: TIMEOUT }, async () => {
    const root = fixture({ 'a/x.txt': 'new x', 'a/y.txt': 'y', 'b/x.txt': 'old x' });
    const a = path.join(root, 'a');
    const b = path.join(root, 'b');
    const page = await splitOn(a, b);
    await item(page, 0, 'x.txt').click();
    await item(page, 0, 'y.txt').click({ modifiers: ['Control'] });
    await page.keyboard.press('Control+c');
    const lines = await peerSees((l) => filesOf(l).length === 2);
    assert.deepEqual(filesOf(lines).sort(), [norm(windowsPath(path.join(a, 'x.txt'))), norm(windowsPath(path.join(a, 'y.txt')))]);
    assert.ok(lines.includes('effect 1') && lines.includes('cut 0'), JSON.stringify(lines));
    assert.equal(await pane(page, 0).locator('[title="已复制（可粘贴）"]').count(), 2);
    // The badge draws with what the page has: a picture, or characters its fonts render (one that
    // no font has draws like a code point of the private planes).
    const badge = await pane(page, 0).locator('[title="已复制（可粘贴）"]').first().evaluate((el) => {
      const font = getComputedStyle(el).fontFamily;
      const draw = (text) => {
        const c = document.createElement('canvas');
        c.width = 40;
        c.height = 40;
        const g = c.getContext('2d');
        g.font = `32px ${font}`;
        g.fillText(text, 2, 32);
        return c.toDataURL();
      };
      const unknown = draw('\u{F0000}');
      const text = el.textContent.trim();
      return { text, shapes: el.querySelectorAll('svg :is(path, rect)').length, missing: [...text].filter((ch) => draw(ch) === unknown) };
    });
    assert.deepEqual(badge.missing, []);
    assert.ok(badge.text || badge.shapes > 0, JSON.stringify(badge));

    const nextDone = await subscribe(page, 'fileOpDone');
    const nextConflict = await subscribe(page, 'fileOpConflict');
    await pressIn(page, 1, 'Control+v');
    await nextConflict(30000);
    const pending = await pageCall(page, 'GetFileOpPendingAsk');
    assert.equal(pending.ok, true, pending.message);
    const ask = pending.result;
    assert.equal(ask.kind, 'conflict');
    assert.equal(ask.payload.name, 'x.txt');
    const answered = await pageCall(page, 'AnswerFileConflict', [ask.opId, 'replace', false]);
    assert.equal(answered.ok, true, answered.message);
    const done = await nextDone(60000);
    assert.equal(done.data.op, 'copy');
    assert.equal(done.data.done, 2);
    assert.equal(fs.readFileSync(path.join(b, 'x.txt'), 'utf8'), 'new x');
    assert.equal(fs.readFileSync(path.join(b, 'y.txt'), 'utf8'), 'y');
    assert.deepEqual(fs.readdirSync(a).sort(), ['x.txt', 'y.txt']);
    await waitNames(page, 1, ['x.txt', 'y.txt']);
  });

  test('a cut and paste moves once, both panes refresh, and a second paste finds nothing', { timeout: TIMEOUT }, async () => {
    const root = fixture({ 'a/m.txt': 'moved', 'a/stay.txt': 's', b: null });
    const a = path.join(root, 'a');
    const b = path.join(root, 'b');
    const page = await splitOn(a, b);
    await item(page, 0, 'm.txt').click();
    await page.keyboard.press('Control+x');
    await peerSees((l) => l.includes('cut 1'));
    assert.equal(await pane(page, 0).locator('[title="已剪切（可粘贴）"]').count(), 1);
    const nextDone = await subscribe(page, 'fileOpDone');
    await pressIn(page, 1, 'Control+v');
    const done = await nextDone(60000);
    assert.equal(done.data.op, 'move');
    assert.equal(done.data.done, 1);
    assert.deepEqual(fs.readdirSync(a), ['stay.txt']);
    assert.equal(fs.readFileSync(path.join(b, 'm.txt'), 'utf8'), 'moved');
    await waitNames(page, 0, ['stay.txt']);
    await waitNames(page, 1, ['m.txt']);
    // The cut is used up: no badge, nothing on the system clipboard, and a second paste says so.
    await page.waitForFunction(() => !document.querySelector('[title="已剪切（可粘贴）"]'));
    await peerSees((l) => filesOf(l).length === 0);
    await pressIn(page, 0, 'Control+v');
    assert.equal(await toastMatching(page, /剪贴板里没有可粘贴的文件/, 20000), '剪贴板里没有可粘贴的文件');
    assert.deepEqual(fs.readdirSync(a), ['stay.txt']);
    assert.deepEqual(fs.readdirSync(b), ['m.txt']);
  });

  test('the page pastes a cut the other program offered, and text on the clipboard pastes nothing', { timeout: TIMEOUT }, async () => {
    const root = fixture({ 'src/f1.txt': '1', 'src/f2.txt': '2', dst: null });
    const src = path.join(root, 'src');
    const dst = path.join(root, 'dst');
    const page = await splitOn(dst, src);
    const offered = await peer(['offer', '2', windowsPath(path.join(src, 'f1.txt')), windowsPath(path.join(src, 'f2.txt'))]);
    assert.deepEqual(offered, ['offered 2']);
    const nextDone = await subscribe(page, 'fileOpDone');
    await pressIn(page, 0, 'Control+v');
    const done = await nextDone(60000);
    assert.equal(done.data.op, 'move');
    assert.equal(done.data.done, 2);
    assert.deepEqual(fs.readdirSync(dst).sort(), ['f1.txt', 'f2.txt']);
    assert.deepEqual(fs.readdirSync(src), []);
    await waitNames(page, 0, ['f1.txt', 'f2.txt']);
    // The pasted cut was cleared off the clipboard: pasting again moves nothing from the empty folder.
    await peerSees((l) => filesOf(l).length === 0);

    await peer(['text', 'just words']);
    await pressIn(page, 0, 'Control+v');
    assert.equal(await toastMatching(page, /剪贴板里没有可粘贴的文件/, 20000), '剪贴板里没有可粘贴的文件');
  });
});
