import { beforeEach, describe, expect, it, vi } from 'vitest';

const service = vi.hoisted(() => ({ GetKnownExtensions: vi.fn() }));
vi.mock('../gen/fileService.js', () => service);

// Each test gets fresh modules, so the once-only fetch of known extensions starts over.
async function fresh() {
  vi.resetModules();
  const names = await import('./names.js');
  const known = await import('./knownExtensions.js');
  return { ...names, ...known };
}

const file = (name) => ({ name, isDir: false, extension: name.includes('.') ? name.slice(name.lastIndexOf('.') + 1) : '' });
const folder = (name) => ({ name, isDir: true, extension: '' });

beforeEach(() => {
  service.GetKnownExtensions.mockReset();
});

describe('displayed name', () => {
  it('hides only known extensions, only with the preference on, never for folders or dot-files', async () => {
    service.GetKnownExtensions.mockResolvedValue(['txt', 'JPG', 'gitignore']);
    const { displayName, loadKnownExtensions } = await fresh();
    await loadKnownExtensions();
    const cases = [
      [file('report.txt'), 'report'],
      [file('Photo.JPG'), 'Photo'],
      [file('archive.tar.txt'), 'archive.tar'],
      [file('link.lnk'), 'link.lnk'],
      [file('.gitignore'), '.gitignore'],
      [file('README'), 'README'],
      [folder('notes.txt'), 'notes.txt'],
    ];
    for (const [entry, shown] of cases) expect(displayName(entry, true), entry.name).toBe(shown);
    expect(displayName(file('report.txt'), false)).toBe('report.txt');
    expect(service.GetKnownExtensions).toHaveBeenCalledTimes(1);
  });

  it('shows full names until the list arrives and asks again after a failed fetch', async () => {
    service.GetKnownExtensions.mockRejectedValueOnce(new Error('boom')).mockResolvedValue(['txt']);
    const { displayName, loadKnownExtensions } = await fresh();
    expect(displayName(file('a.txt'), true)).toBe('a.txt'); // starts the first fetch, which fails
    await loadKnownExtensions(); // joins that fetch
    expect(displayName(file('a.txt'), true)).toBe('a.txt'); // starts a second fetch
    await loadKnownExtensions();
    expect(displayName(file('a.txt'), true)).toBe('a');
    expect(service.GetKnownExtensions).toHaveBeenCalledTimes(2);
  });
});

describe('rename split and join', () => {
  it('splits names shown in full at a dot that is neither first nor last', async () => {
    service.GetKnownExtensions.mockResolvedValue(['jpg']);
    const { splitNameForRename, loadKnownExtensions } = await fresh();
    await loadKnownExtensions();
    const cases = [
      [file('report.txt'), false, { base: 'report', ext: 'txt', hasExt: true }],
      [file('a.b.c'), false, { base: 'a.b', ext: 'c', hasExt: true }],
      [folder('a.b'), false, { base: 'a.b', ext: '', hasExt: false }],
      [file('.env'), false, { base: '.env', ext: '', hasExt: false }],
      [file('trailing.'), false, { base: 'trailing.', ext: '', hasExt: false }],
      [file('photo.jpg'), true, { base: 'photo.jpg', ext: '', hasExt: false }],
      [file('notes.md'), true, { base: 'notes', ext: 'md', hasExt: true }],
    ];
    for (const [entry, hideExt, parts] of cases) expect(splitNameForRename(entry, hideExt), entry.name).toEqual(parts);
  });

  it('joins trimmed parts with a dot only before a non-empty extension', async () => {
    const { joinRenameParts } = await fresh();
    expect(joinRenameParts(' report ', ' txt ')).toBe('report.txt');
    expect(joinRenameParts('report', '  ')).toBe('report');
    expect(joinRenameParts('a.b', '')).toBe('a.b');
  });
});

describe('file kinds', () => {
  it.each([
    ['x.PNG', 'image', 'PNG 文件'], ['song.flac', 'audio', 'FLAC 文件'], ['clip.m4v', 'video', 'M4V 文件'],
    ['cfg.toml', 'doc', 'TOML 文件'], ['pack.7z', 'archive', '7Z 文件'], ['App.vue', 'code', 'VUE 文件'],
    ['setup.exe', 'file', 'EXE 文件'], ['Makefile', 'file', '文件'],
  ])('%j is %s with the type label %j', async (name, category, label) => {
    const { fileCategory, typeLabel } = await fresh();
    expect(fileCategory(file(name))).toBe(category);
    expect(typeLabel(file(name))).toBe(label);
  });

  it('calls folders "文件夹" whatever their names', async () => {
    const { fileCategory, typeLabel } = await fresh();
    expect([fileCategory(folder('a.png')), typeLabel(folder('a.png'))]).toEqual(['folder', '文件夹']);
  });

  it.each([
    ['notes.TXT', true], ['.gitignore', true], ['conf.psm1', true], ['x.dockerfile', true],
    ['Dockerfile', false], ['pic.png', false], ['doc.docx', false],
  ])('text file test of %j: %s', async (name, yes) => {
    const { isTextFile } = await fresh();
    expect(isTextFile(file(name))).toBe(yes);
  });

  it.each([
    ['setup.EXE', true], ['run.cmd', true], ['tweak.reg', true], ['app.msix', true],
    ['script.ps1', true], ['lib.dll', false], ['exe', false],
  ])('executable test of %j: %s', async (name, yes) => {
    const { isExecutableFile } = await fresh();
    expect(isExecutableFile(file(name))).toBe(yes);
  });

  it('reads the extension from the name when a record has none', async () => {
    const { typeLabel, isTextFile } = await fresh();
    expect(typeLabel({ name: 'a.pdf', isDir: false })).toBe('PDF 文件');
    expect(isTextFile({ name: 'b.json' })).toBe(true);
  });
});
