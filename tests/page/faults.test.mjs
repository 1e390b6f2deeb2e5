// Everyday results of the pane and its views in a real browser against the real program: a
// rename that fails keeps its editor, a typed address is cleaned before it is opened and a
// missing one leaves the pane where it is, tile names wrap where words allow, and the details
// view of a narrow pane still shows the names.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addressOf as address, item, pageCall, pageFixture, scratchDir, setView, windowsPath } from './harness.mjs';

const TIMEOUT = 180000;
const CJK_STEM = '季度会议纪要汇总报告';
// Stems of one to ten characters: wherever the tile width falls, some of them reach the end
// of a line inside the extension unless the extension is kept whole.
const CJK_NAMES = [...CJK_STEM].map((_, i) => `${CJK_STEM.slice(0, i + 1)}.docx`);
const LATIN_NAMES = ['Program Files', 'My Documents Backup', 'Project Plan Final.pptx', 'Supercalifragilisticexpialidocious.txt'];

const tarvok = pageFixture();
let root;

before(() => {
  root = scratchDir('faults');
  for (const name of ['alpha.txt', 'taken.txt', ...CJK_NAMES, LATIN_NAMES[2], LATIN_NAMES[3]]) {
    fs.writeFileSync(path.join(root, name), name);
  }
  for (const name of ['Program Files', 'My Documents Backup', 'sub']) fs.mkdirSync(path.join(root, name));
  fs.writeFileSync(path.join(root, 'sub', 'inner.txt'), 'inner');
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

const ALL = 3 + 2 + CJK_NAMES.length + 2;

async function pageOnFixture(width = 1100) {
  return (await tarvok.open({ folder: root, size: { width, height: 700 }, items: { atLeast: ALL } })).page;
}

const toastText = (page) => page.waitForSelector('[data-toast]').then((el) => el.textContent());

async function typeAddress(page, text) {
  await page.click('[data-address-blank]');
  await page.fill('[data-address]', text);
  await page.press('[data-address]', 'Enter');
}

describe('everyday results (real Tarvok.exe, headless Chromium)', () => {
  test('a rename that fails keeps the editor with the typed text and says why', { timeout: TIMEOUT }, async () => {
    const page = await pageOnFixture();
    for (const view of ['details', 'grid']) {
      await setView(page, view);
      await page.$eval('[data-toast]', (el) => el.click()).catch(() => {});
      await (await item(page, 'alpha.txt')).click();
      await page.keyboard.press('F2');
      await page.waitForFunction(() => document.activeElement?.classList.contains('rename-base'));
      await page.keyboard.type('taken');
      await page.keyboard.press('Enter');
      assert.equal(await toastText(page), '已存在同名项目', view);
      await page.waitForSelector('.rename-editor.is-invalid');
      assert.equal(await page.inputValue('.rename-base'), 'taken', view);
      assert.equal(await page.inputValue('.rename-ext'), 'txt', view);
      assert.equal(await page.getAttribute('.rename-base', 'title'), '已存在同名项目', view);
      // the editor has the focus again, so the text can be corrected at once
      await page.waitForFunction(() => document.activeElement?.classList.contains('rename-base'));
      assert.equal(fs.readFileSync(path.join(root, 'alpha.txt'), 'utf8'), 'alpha.txt');
      assert.equal(fs.readFileSync(path.join(root, 'taken.txt'), 'utf8'), 'taken.txt');
      // a change of the text clears the mark
      await page.keyboard.press('End');
      await page.keyboard.type('2');
      assert.equal(await page.inputValue('.rename-base'), 'taken2', view);
      await page.waitForSelector('.rename-editor:not(.is-invalid)');
      if (view === 'details') {
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => [...document.querySelectorAll('.fv-name')].some((e) => e.textContent === 'taken2.txt'),
          null, { timeout: 20000 });
        assert.equal(fs.readFileSync(path.join(root, 'taken2.txt'), 'utf8'), 'alpha.txt');
        assert.ok(!fs.existsSync(path.join(root, 'alpha.txt')));
        fs.renameSync(path.join(root, 'taken2.txt'), path.join(root, 'alpha.txt'));
        await page.keyboard.press('F5');
        await (await item(page, 'alpha.txt')).waitFor();
      } else {
        await page.keyboard.press('Escape');
        await page.waitForSelector('.rename-editor', { state: 'detached' });
        assert.ok(fs.existsSync(path.join(root, 'alpha.txt')));
        assert.ok(!fs.existsSync(path.join(root, 'taken2.txt')));
      }
    }
  });

  test('a typed address is cleaned first; a missing one keeps the pane and the typed text', { timeout: TIMEOUT }, async () => {
    const page = await pageOnFixture();
    const start = windowsPath(root);
    const tabLabel = () => page.textContent('.tab.active [data-tab-label]');

    for (const [typed, lands] of [
      [`${start}\\sub\\..\\Program Files\\.`, `${start}\\Program Files`],
      ['..', start],
      [`${start.replace(/\\/g, '/')}//sub/`, `${start}\\sub`],
      ['..\\sub\\..\\My Documents Backup', `${start}\\My Documents Backup`],
    ]) {
      await typeAddress(page, typed);
      await page.waitForFunction((want) => document.querySelector('[data-address-bar]')?.getAttribute('data-current-path') === want,
        lands, { timeout: 20000 });
      assert.equal((await tabLabel()).trim(), path.win32.basename(lands), typed);
    }
    await typeAddress(page, '..\\sub');
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-name')].some((e) => e.textContent === 'inner.txt'));

    // A folder that is not there: the pane stays on its folder and listing, the listing's
    // error is shown, and the typed text stays in the field for correcting.
    const here = await address(page);
    const typed = `${start}\\sub\\..\\no such folder`;
    const listed = await pageCall(page, 'ListDir', [`${start}\\no such folder`]);
    assert.equal(listed.ok, false);
    assert.ok(listed.message);
    await typeAddress(page, typed);
    assert.equal(await toastText(page), listed.message);
    assert.equal(await address(page), here);
    assert.equal(await page.inputValue('[data-address]'), typed);
    await page.waitForFunction(() => document.activeElement?.matches('[data-address]'));
    assert.equal(await page.locator('.pane-error-title').count(), 0);
    assert.deepEqual(await page.$$eval('.fv-item .fv-name', (els) => els.map((e) => e.textContent)), ['inner.txt']);
    assert.equal((await tabLabel()).trim(), 'sub');
    // the typed text can be corrected and committed
    await page.keyboard.press('End');
    for (let i = 0; i < 'no such folder'.length; i++) await page.keyboard.press('Backspace');
    await page.keyboard.type('Program Files');
    await page.keyboard.press('Enter');
    await page.waitForFunction((want) => document.querySelector('[data-address-bar]')?.getAttribute('data-current-path') === want,
      `${start}\\Program Files`, { timeout: 20000 });
    // going back leads to the folder before, never to the missing one
    await page.click('[data-act="back"]');
    await page.waitForFunction((want) => document.querySelector('[data-address-bar]')?.getAttribute('data-current-path') === want,
      here, { timeout: 20000 });
  });

  test('tile names wrap at blanks, between CJK characters and before the extension', { timeout: TIMEOUT }, async () => {
    const page = await pageOnFixture();
    for (const view of ['grid', 'card']) {
      await setView(page, view);
      // Per name: its lines as laid out (from the text's own line boxes), the width its lines
      // have, and the widths of its parts that may not be broken (words, the extension, single
      // CJK characters).
      const laid = await page.$$eval('.fv-item .fv-name', (els) => els.map((el) => {
        const range = document.createRange();
        const chars = [];
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (let i = 0; i < node.data.length; i++) {
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const r = range.getClientRects()[0];
            chars.push({ c: node.data[i], top: r ? Math.round(r.top) : null });
          }
        }
        const lines = [];
        let last = null;
        for (const { c, top } of chars) {
          if (top !== last || !lines.length) lines.push('');
          lines[lines.length - 1] += c;
          last = top;
        }
        // the parts that may not be broken unless wider than the line: the words between blanks,
        // the last one without its extension
        const text = el.textContent;
        const dot = text.lastIndexOf('.');
        const words = [];
        for (const m of text.matchAll(/[^ ]+/g)) {
          const end = m.index + m[0].length;
          if (dot > m.index && dot < end) {
            words.push({ start: m.index, end: dot }, { start: dot, end });
          } else {
            words.push({ start: m.index, end });
          }
        }
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.font = getComputedStyle(el).font;
        const px = (t) => ctx.measureText(t).width;
        return { text, lines, width: el.clientWidth, full: px(text), words: words.map((w) => ({ ...w, px: px(text.slice(w.start, w.end)) })) };
      }));
      const byName = new Map(laid.map((l) => [l.text, l]));
      const cjk = /[\u3400-\u9fff]/;

      // In the grid's tiles "Program Files" does not fit on one line but each word does: it
      // breaks between them.
      const pf = byName.get('Program Files');
      if (view === 'grid') {
        assert.ok(pf.full > pf.width && pf.words.every((w) => w.px < pf.width), JSON.stringify(pf));
        assert.deepEqual(pf.lines.map((l) => l.trim()), ['Program', 'Files'], JSON.stringify(pf));
      }

      for (const name of [...CJK_NAMES, ...LATIN_NAMES]) {
        const { lines, width, words } = byName.get(name);
        assert.equal(lines.join(''), name);
        const dot = name.lastIndexOf('.');
        let at = 0;
        for (const line of lines.slice(0, -1)) {
          at += line.length;
          const allowed = name[at - 1] === ' ' || (dot > 0 && at === dot)
            || (cjk.test(name[at - 1]) && cjk.test(name[at]) && at < dot)
            || words.some((w) => w.start < at && at < w.end && w.px > width);
          assert.ok(allowed, `${view}: "${name}" breaks as ${JSON.stringify(lines)} (line ${width}px)`);
        }
        if (dot > 0) assert.ok(lines.some((l) => l.includes(name.slice(dot))), `${view}: "${name}" splits its extension: ${JSON.stringify(lines)}`);
      }
      // the word longer than the tile is broken rather than cut off
      assert.ok(byName.get(LATIN_NAMES[3]).lines.length >= 2);
    }
  });

  test('the details view of a narrow pane still shows the names', { timeout: TIMEOUT }, async () => {
    const page = await pageOnFixture(900);
    await setView(page, 'details');
    // split: the fixture's pane takes half of what the sidebar leaves (the other pane is at home)
    await page.click('[data-act="split-v"]');
    await page.waitForFunction(() => document.querySelector('.file-view')?.getBoundingClientRect().width < 400);
    const widths = await page.$$eval('.file-view', (views) => views.map((v) => {
      const w = (sel) => Math.round(v.querySelector(sel)?.getBoundingClientRect().width ?? -1);
      return { view: Math.round(v.getBoundingClientRect().width), header: w('.fv-header .fv-cell-name'), cell: w('.fv-item .fv-cell-name'), type: w('.fv-item .fv-cell-type') };
    }));
    for (const w of widths) {
      // the name column keeps at least min(200px, half the row); the other columns gave way
      assert.ok(w.cell >= Math.min(200, (w.view - 30) / 2) - 1, JSON.stringify(widths));
      assert.ok(Math.abs(w.header - w.cell) <= 1, JSON.stringify(widths));
      assert.ok(w.type < 120, JSON.stringify(widths));
    }
    // a name is readable: more than a few characters of it are shown
    const shown = await page.$eval('.fv-item .fv-name', (el) => el.clientWidth);
    assert.ok(shown > 100, String(shown));
  });
});
