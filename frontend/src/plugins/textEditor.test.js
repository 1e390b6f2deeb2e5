import { describe, expect, it, vi } from 'vitest';
import {
  contextMenuPosition, createTextDocument, editorText, encodingMenuPosition, encodingShort, fileText, gutterWindow, isTextFile, lineCount,
  lineEndingOf, sizeRatioOf,
} from './textEditor.js';

describe('which files the editor takes', () => {
  it.each([
    ['a.txt', 'log；.TXT md', true],
    ['b.LOG', 'log；.TXT md', true],
    ['c.md', 'log；.TXT md', true],
    ['d.csv', 'log；.TXT md', false],
    ['x.dockerfile', '', true], // the built-in set, which the default list lacks
    ['x.dockerfile', '   ', true],
    ['x.dockerfile', undefined, true],
    ['x.nfo', 'txt;md', false],
    ['.gitignore', '', true], // the text after the last dot
    ['Makefile', 'txt', false], // no extension at all
    ['name.', 'txt', false],
    ['archive.tar.TXT', ' ;txt; ', true],
  ])('%s with exts %j: %s', (name, exts, taken) => expect(isTextFile(name, exts)).toBe(taken));
});

describe('box size and menus', () => {
  it.each([[90, 90], ['75.6', 76], [20, 50], [250, 100], ['x', 90], [undefined, 90], [null, 90], [100, 100]])(
    'size ratio %j is %d', (value, ratio) => expect(sizeRatioOf(value)).toBe(ratio),
  );

  it('keeps the encoding menu off both window edges and the context menu inside the window', () => {
    expect(encodingMenuPosition({ left: 2, bottom: 30 }, 1000)).toEqual({ left: 8, top: 34 });
    expect(encodingMenuPosition({ left: 900, bottom: 30 }, 1000)).toEqual({ left: 700, top: 34 });
    expect(encodingMenuPosition({ left: 400, bottom: 30 }, 1000)).toEqual({ left: 400, top: 34 });
    // 6 items: 176 px high; 210 px wide
    expect(contextMenuPosition(950, 650, 6, 1000, 700)).toEqual({ left: 782, top: 516 });
    expect(contextMenuPosition(2, 3, 6, 1000, 700)).toEqual({ left: 8, top: 8 });
  });

  it('names encodings by their short names, others in capitals', () => {
    expect(['utf8', 'gb18030', 'utf16le', 'utf16be', 'latin1'].map(encodingShort)).toEqual(['UTF-8', 'ANSI', 'UTF-16', 'UTF-16BE', 'LATIN1']);
  });
});

describe('line endings', () => {
  it.each([
    ['a\r\nb\r\nc', '\r\n'],
    ['a\nb\nc', '\n'],
    ['a\rb\rc', '\r'],
    ['one line', '\n'],
    ['', '\n'],
    ['a\r\nb\r\nc\nd', '\r\n'], // most lines decide
    ['a\r\nb\nc\nd', '\n'],
  ])('%j ends its lines with %j', (content, eol) => expect(lineEndingOf(content)).toBe(eol));

  it('gives the text area line feeds and the file its own ending back', () => {
    const content = '第一行\r\n第二行\r\n\r\n末行\r\n';
    const text = editorText(content);
    expect(text).toBe('第一行\n第二行\n\n末行\n');
    expect(lineCount(text)).toBe(5);
    expect(fileText(text, lineEndingOf(content))).toBe(content);
    expect(fileText('a\nb', '\r')).toBe('a\rb');
    expect(fileText('a\nb', '\n')).toBe('a\nb');
  });

  // 20 px lines below 6 px of padding, 100 px in view.
  it.each([
    ['a short file at its top', 3, 0, '1\n2\n3', 0],
    ['a long file at its top', 100000, 0, '1\n2\n3\n4\n5\n6\n7', 0],
    ['scrolled into its 501st line', 100000, 10010, '501\n502\n503\n504\n505\n506\n507', -10],
    ['scrolled to its end', 1000, 19960, '998\n999\n1000', -20],
  ])('numbers the lines in view of %s', (_, lines, top, text, offset) => {
    const w = gutterWindow(lines, top, 100);
    expect(w.text).toBe(text);
    expect(w.offset).toBe(offset);
    expect(w.digits).toBe(String(lines).length);
  });
});

function files(initial) {
  const disk = new Map(Object.entries(initial));
  return {
    disk,
    read: vi.fn(async (p) => {
      if (!disk.has(p)) throw new Error('系统找不到指定的文件。');
      return disk.get(p);
    }),
    write: vi.fn(async (p, text, encoding) => { disk.set(p, { content: text, encoding }); }),
    saveAs: vi.fn(async () => ''),
  };
}

describe('the editor document', () => {
  it('switches a GB18030 file with CRLF to UTF-8 only when saved, keeping CRLF', async () => {
    const calls = files({ 'D:\\文档\\a.txt': { content: '中文\r\n第二行\r\n', encoding: 'gb18030' } });
    const status = vi.fn();
    const { doc, load, edit, setEncoding, save } = createTextDocument(calls, status);
    await load('D:\\文档\\a.txt');
    expect(doc).toMatchObject({ text: '中文\n第二行\n', encoding: 'gb18030', dirty: false, loading: false, error: '' });

    setEncoding('gb18030');
    expect(doc.dirty).toBe(false);
    setEncoding('utf8');
    expect(doc.dirty).toBe(true);
    expect(status).toHaveBeenLastCalledWith('编码已切换为 UTF-8，保存后生效');
    expect(calls.write).not.toHaveBeenCalled();

    edit('中文\n第二行\n加一行\n');
    expect(await save()).toBe(true);
    expect(calls.write).toHaveBeenCalledWith('D:\\文档\\a.txt', '中文\r\n第二行\r\n加一行\r\n', 'utf8');
    expect(doc.dirty).toBe(false);
    expect(status).toHaveBeenLastCalledWith('已保存：a.txt · UTF-8');
  });

  it('shows a refused save and stays dirty', async () => {
    const calls = files({ 'C:\\bin.txt': { content: 'a\uFFFD\u0001', encoding: 'utf8' } });
    const refusal = '文件中有按 UTF-8 无法原样保留的字节，保存会改动或丢失它们，已取消保存（可另存为新文件）';
    calls.write.mockRejectedValueOnce(new Error(refusal)).mockRejectedValueOnce({});
    const status = vi.fn();
    const { doc, load, edit, save } = createTextDocument(calls, status);
    await load('C:\\bin.txt');
    edit('changed');
    expect(await save()).toBe(false);
    expect(status).toHaveBeenLastCalledWith(refusal);
    expect(doc).toMatchObject({ dirty: true, saving: false });
    expect(await save()).toBe(false);
    expect(status).toHaveBeenLastCalledWith('保存失败');
  });

  it('saves under another name and reads that file back', async () => {
    const calls = files({ 'C:\\d\\old.txt': { content: 'x\r\ny', encoding: 'utf16le' } });
    const status = vi.fn();
    const { doc, load, edit, saveAs } = createTextDocument(calls, status);
    await load('C:\\d\\old.txt');
    edit('x\ny\nz');

    expect(await saveAs(load)).toBe(false); // the dialog was cancelled
    expect(status).not.toHaveBeenCalled();
    expect(doc.dirty).toBe(true);

    calls.saveAs.mockResolvedValueOnce('C:\\d\\new.txt');
    expect(await saveAs(load)).toBe(true);
    expect(calls.saveAs).toHaveBeenLastCalledWith('old.txt');
    expect(calls.write).toHaveBeenCalledWith('C:\\d\\new.txt', 'x\r\ny\r\nz', 'utf16le');
    expect(doc).toMatchObject({ path: 'C:\\d\\new.txt', text: 'x\ny\nz', dirty: false });
    expect(calls.read).toHaveBeenLastCalledWith('C:\\d\\new.txt');
    expect(status).toHaveBeenLastCalledWith('已保存：new.txt · UTF-16');

    calls.saveAs.mockRejectedValueOnce(new Error(''));
    expect(await saveAs(load)).toBe(false);
    expect(status).toHaveBeenLastCalledWith('另存为失败');
  });

  it('shows a read failure in place of the text, and a later load wins over an earlier one', async () => {
    const calls = files({ 'C:\\b.txt': { content: 'b', encoding: 'utf16be' } });
    const { doc, load } = createTextDocument(calls);
    calls.read.mockRejectedValueOnce(new Error('文件超过 8MB，暂不支持内置编辑器打开'));
    await load('C:\\big.txt');
    expect(doc).toMatchObject({ text: '', encoding: 'utf8', error: '文件超过 8MB，暂不支持内置编辑器打开', loading: false });

    let release;
    calls.read.mockImplementationOnce(() => new Promise((r) => { release = r; }));
    const first = load('C:\\slow.txt');
    await load('C:\\b.txt');
    release({ content: 'slow', encoding: 'gb18030' });
    await first;
    expect(doc).toMatchObject({ path: 'C:\\b.txt', text: 'b', encoding: 'utf16be', error: '' });
  });

  it('writes nothing without a path, while loading, or over a file it could not read', async () => {
    const calls = files({ 'C:\\a.txt': { content: 'keep', encoding: 'utf8' } });
    calls.saveAs.mockResolvedValue('C:\\copy.txt');
    const { doc, load, save, saveAs } = createTextDocument(calls);
    expect(await save()).toBe(false);

    let release;
    calls.read.mockImplementationOnce(() => new Promise((r) => { release = r; }));
    const loading = load('C:\\a.txt');
    expect(await save()).toBe(false);
    expect(await saveAs(load)).toBe(false);
    release({ content: 'keep', encoding: 'utf8' });
    await loading;

    calls.read.mockRejectedValueOnce(new Error('文件超过 8MB，暂不支持内置编辑器打开'));
    await load('C:\\a.txt');
    expect(doc.error).not.toBe('');
    expect(await save()).toBe(false);
    expect(await saveAs(load)).toBe(false);
    expect(calls.write).not.toHaveBeenCalled();
    expect(calls.saveAs).not.toHaveBeenCalled();
  });
});
