// The text editor and the Markdown preview against the real program: a GB18030 file with CRLF
// line endings opens by double-click, is edited and saved, and stays GB18030 with CRLF on disk
// (then UTF-8 with CRLF once switched); a file whose bytes the editor can't carry is refused with
// the program's message and asks before closing; a Markdown file renders with highlighted code and
// the picture beside it, and its raw HTML shows as text without running.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { halvesPng, item, pageFixture, scratchDir } from './harness.mjs';

const TIMEOUT = 300000;
const tarvok = pageFixture();
let root;

const gb18030 = (text) => execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GB18030'], { input: Buffer.from(text, 'utf8') });

const NOTE = '笔记.txt';
const NOTE_TEXT = '第一行\r\n第二行 \u{20000}\r\n';
const LOSSY = 'bin.txt';
const LOSSY_BYTES = Buffer.from([0x61, 0xff, 0x0d, 0x0a, 0x62]);
const README = [
  '# 说明',
  '',
  '```js',
  'const answer = 42;',
  '```',
  '',
  '![图一](img/pic%201.png) ![远程](https://example.org/x.png)',
  '',
  '<script>window.__markdownScriptRan = true</script>',
  '',
  '[到标题](#说明)',
  '',
].join('\r\n');

before(() => {
  root = scratchDir('texteditor');
  fs.writeFileSync(path.join(root, NOTE), gb18030(NOTE_TEXT));
  fs.writeFileSync(path.join(root, LOSSY), LOSSY_BYTES);
  fs.writeFileSync(path.join(root, 'readme.md'), README);
  fs.mkdirSync(path.join(root, 'img'));
  fs.writeFileSync(path.join(root, 'img', 'pic 1.png'), halvesPng(8, 4));
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

const ITEMS = 4;
const openFixture = async () => (await tarvok.open({ folder: root, size: { width: 1100, height: 700 }, items: ITEMS })).page;
const editorData = (page, key) => page.getAttribute('[data-text-editor]', `data-${key}`);
// The editor's last status text, once it begins with `start` and holds every one of `parts`.
const waitForStatus = (page, start, ...parts) => page.waitForFunction(([a, b]) => {
  const s = document.querySelector('[data-text-editor]')?.dataset.status ?? '';
  return s.startsWith(a) && b.every((p) => s.includes(p)) && (b.length > 0 || s === a);
}, [start, parts], { timeout: 60000 });

async function openEditor(page, name) {
  await item(page, name).dblclick();
  await page.waitForSelector('[data-text-editor] [data-te-text]', { timeout: 60000 });
  assert.equal(await page.textContent('[data-te-name]'), name);
}

describe('text editor and Markdown preview (real Tarvok.exe, headless Chromium)', () => {
  test('a GB18030 file with CRLF is edited and saved in its encoding and line endings', { timeout: TIMEOUT }, async () => {
    const page = await openFixture();
    const file = path.join(root, NOTE);

    await openEditor(page, NOTE);
    assert.equal(await page.inputValue('[data-te-text]'), '第一行\n第二行 \u{20000}\n');
    assert.equal(await page.textContent('[data-te-encoding]'), 'ANSI');
    assert.equal(await page.textContent('.te-gutter'), '1\n2\n3');

    await page.focus('[data-te-text]');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('第三行');
    await page.waitForSelector('[data-te-dirty]');
    await page.keyboard.press('Control+S');
    await waitForStatus(page, `已保存：${NOTE} · ANSI`);
    assert.equal(await editorData(page, 'dirty'), '0');
    assert.deepEqual(fs.readFileSync(file), gb18030(`${NOTE_TEXT}第三行`));

    // Another encoding is written only on saving, still with CRLF and without a byte-order mark.
    await page.click('[data-te-encoding]');
    await page.click('[data-te-encoding-menu] [data-encoding="utf8"]');
    await waitForStatus(page, '编码已切换为 UTF-8，保存后生效');
    assert.equal(await editorData(page, 'dirty'), '1');
    assert.deepEqual(fs.readFileSync(file), gb18030(`${NOTE_TEXT}第三行`));
    await page.click('[data-te-save]');
    await waitForStatus(page, `已保存：${NOTE} · UTF-8`);
    assert.deepEqual(fs.readFileSync(file), Buffer.from(`${NOTE_TEXT}第三行`, 'utf8'));

    // Nothing unsaved: Escape closes at once and reaches no shortcut of the pane (the selection stays).
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-text-editor]', { state: 'detached' });
    assert.equal(await page.locator('.fv-item.is-selected').count(), 1);
    assert.deepEqual(fs.readdirSync(root).sort(), ['bin.txt', 'img', 'readme.md', NOTE].sort());
  });

  test('a file whose bytes would be lost is not saved, and closing with changes asks first', { timeout: TIMEOUT }, async () => {
    const page = await openFixture();
    await openEditor(page, LOSSY);
    assert.equal(await page.inputValue('[data-te-text]'), 'a\uFFFD\nb');
    await page.focus('[data-te-text]');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('c');
    await page.keyboard.press('Control+S');
    await waitForStatus(page, '文件中有按 UTF-8 无法原样保留的字节', '已取消保存');
    assert.equal(await editorData(page, 'dirty'), '1');
    assert.deepEqual(fs.readFileSync(path.join(root, LOSSY)), LOSSY_BYTES);

    // Escape asks; Escape again declines, and the editor stays with its text.
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-confirm-dialog]');
    assert.match(await page.textContent('[data-confirm-dialog]'), /有未保存的修改，确定关闭？/);
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-confirm-dialog]', { state: 'detached' });
    assert.equal(await page.inputValue('[data-te-text]'), 'a\uFFFD\nbc');
    await page.click('[data-te-close]');
    await page.click('[data-act="confirm-ok"]');
    await page.waitForSelector('[data-text-editor]', { state: 'detached' });
    assert.deepEqual(fs.readFileSync(path.join(root, LOSSY)), LOSSY_BYTES);
  });

  test('a Markdown file renders with highlighted code and its picture, and its HTML stays text', { timeout: TIMEOUT }, async () => {
    const page = await openFixture();
    const address = page.url();
    await item(page, 'readme.md').dblclick();
    await page.waitForSelector('[data-markdown-viewer] [data-mdv-card]', { timeout: 60000 });
    assert.equal(await page.textContent('[data-mdv-name]'), 'readme.md');

    const card = page.locator('[data-mdv-card]');
    assert.equal(await card.locator('h1').textContent(), '说明');
    assert.equal(await card.locator('pre code.language-js .hljs .hljs-keyword').textContent(), 'const');
    assert.equal(await card.locator('pre code.language-js .hljs .hljs-number').textContent(), '42');

    // The picture beside the file comes in as data; the web picture is never fetched.
    await page.waitForFunction(() => {
      const img = document.querySelector('[data-mdv-card] img[alt="图一"]');
      return img && img.complete && img.naturalWidth > 0;
    }, null, { timeout: 60000 });
    const pictures = await card.locator('img').evaluateAll((imgs) => imgs.map((i) => ({
      alt: i.alt, src: i.getAttribute('src') ?? '', width: i.naturalWidth, height: i.naturalHeight,
    })));
    assert.equal(pictures.length, 2);
    assert.match(pictures[0].src, /^data:image\/png;base64,/);
    assert.deepEqual([pictures[0].alt, pictures[0].width, pictures[0].height], ['图一', 8, 4]);
    assert.deepEqual(pictures[1], { alt: '远程', src: '', width: 0, height: 0 });

    // Raw HTML is text, and it never ran.
    assert.match(await card.textContent(), /<script>window.__markdownScriptRan = true<\/script>/);
    assert.equal(await card.locator('script').count(), 0);
    assert.equal(await page.evaluate(() => window.__markdownScriptRan), undefined);

    // A link to an anchor does nothing: the page stays where it is.
    await card.locator('a', { hasText: '到标题' }).click();
    assert.equal(page.url(), address);
    assert.equal(await page.locator('[data-markdown-viewer]').count(), 1);

    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-markdown-viewer]', { state: 'detached' });
  });
});
