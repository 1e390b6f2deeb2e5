import { describe, expect, it } from 'vitest';
import { externalLinkOf, isDiskPictureAddress, pictureType, resolvePictureAddress } from './markdownView.js';
import { isSafeAddress, renderMarkdown } from './markdownRender.js';

describe('pictures beside the Markdown file', () => {
  it.each([
    ['D:\\docs\\readme.md', 'img/a.png', 'D:\\docs\\img\\a.png'],
    ['D:\\docs\\readme.md', './img\\a.png', 'D:\\docs\\img\\a.png'],
    ['D:\\docs\\sub\\readme.md', '../shared/b.jpg', 'D:\\docs\\shared\\b.jpg'],
    ['D:\\docs\\readme.md', '../../../../x.png', 'D:\\x.png'], // ".." never drops the drive
    ['D:\\docs\\readme.md', '%E5%9B%BE%20%E4%B8%80.png', 'D:\\docs\\图 一.png'],
    ['D:\\docs\\readme.md', '100%.png', 'D:\\docs\\100%.png'], // undecodable: as it is
    ['D:/docs/readme.md', 'a.gif', 'D:\\docs\\a.gif'],
    ['\\\\server\\share\\docs\\readme.md', 'img/a.png', '\\\\server\\share\\docs\\img\\a.png'],
    ['\\\\server\\share\\readme.md', '../../../a.png', '\\\\server\\a.png'],
    ['webdav://0a1b/notes/readme.md', 'img/a.png', 'webdav://0a1b/notes/img/a.png'],
    ['webdav://0a1b/notes/readme.md', '../../a.png', 'webdav://0a1b/a.png'],
  ])('%s + %s = %s', (md, address, file) => expect(resolvePictureAddress(md, address)).toBe(file));

  it.each([
    ['img/a.png', true], ['/abs.png', true], ['', false], ['HTTPS://x/a.png', false], ['http://x/a.png', false],
    ['data:image/png;base64,AA', false], ['File:///C:/a.png', false],
  ])('%j is read from disk: %s', (address, disk) => expect(isDiskPictureAddress(address)).toBe(disk));

  it.each([
    ['a.PNG', 'image/png'], ['a.jpg', 'image/jpeg'], ['a.JPEG', 'image/jpeg'], ['a.gif', 'image/gif'], ['a.bmp', 'image/bmp'],
    ['a.webp', 'image/webp'], ['a.svg', 'image/svg+xml'], ['a.ico', 'image/x-icon'], ['a.avif', 'image/avif'],
    ['a.tiff', 'application/octet-stream'], ['D:\\x.y\\noext', 'application/octet-stream'],
  ])('%s is %s', (name, type) => expect(pictureType(name)).toBe(type));
});

describe('links', () => {
  it.each([
    ['https://example.org/a', 'https://example.org/a'], ['HTTP://x', 'HTTP://x'], ['#section', ''], ['other.md', ''],
    ['mailto:a@b.c', ''], ['javascript:alert(1)', ''],
  ])('a click on %s opens %j', (href, opened) => expect(externalLinkOf(href)).toBe(opened));

  it.each([
    ['https://a', true], ['mailto:a@b.c', true], ['img/a.png', true], ['#top', true], ['C:\\pics\\a.png', true],
    ['data:image/png;base64,AA', true], ['javascript:alert(1)', false], ['JavaScript:alert(1)', false], ['vbscript:x', false],
    ['file:///C:/a.png', false], ['data:text/html;base64,AA', false], ['ms-settings:privacy', false], ['shell:startup', false],
  ])('%s is a safe address: %s', (url, safe) => expect(isSafeAddress(url)).toBe(safe));
});

describe('rendering', () => {
  it('shows the file\'s own HTML as text', () => {
    const html = renderMarkdown('<script>window.ran = 1</script>\n\nx <img src=x onerror="alert(1)"> y');
    expect(html).not.toMatch(/<script|<img/);
    expect(html).toContain('&lt;script&gt;window.ran = 1&lt;/script&gt;');
    expect(html).toContain('&lt;img src=x onerror=&quot;alert(1)&quot;&gt;');
  });

  it('highlights code in known languages and leaves others plain', () => {
    const html = renderMarkdown('```js\nconst a = "<b>";\n```\n\n```nosuchlang\nconst b = 1;\n```\n\n```\n<i>\n```');
    expect(html).toMatch(/<pre><code class="language-js"><span class="hljs"><span class="hljs-keyword">const<\/span>/);
    expect(html).toContain('<span class="hljs-string">&quot;&lt;b&gt;&quot;</span>');
    expect(html).toContain('<pre><code class="language-nosuchlang">const b = 1;\n</code></pre>');
    expect(html).toContain('<pre><code>&lt;i&gt;\n</code></pre>');
  });

  it('keeps picture addresses out of src, links only with safe addresses, and recognises bare web addresses', () => {
    const html = renderMarkdown('![猫](img/cat%201.png) [a](javascript:alert(1)) [b](https://x.org/) see https://y.org/p');
    expect(html).toContain('<img alt="猫" data-src="img/cat%201.png">');
    expect(html).not.toMatch(/\ssrc=/);
    expect(html).toContain('[a](javascript:alert(1))');
    expect(html).toContain('<a href="https://x.org/">b</a>');
    expect(html).toContain('<a href="https://y.org/p">https://y.org/p</a>');
  });
});
