import { describe, expect, it } from 'vitest';
import { createSSRApp } from 'vue';
import { renderToString } from 'vue/server-renderer';
import DirIconDialog from './DirIconDialog.vue';

const render = (props) => renderToString(createSSRApp(DirIconDialog, { path: 'C:\\d\\A', ...props }));
const disabled = (html, attr) => / disabled[ >]/.test(html.match(new RegExp(`<button[^>]*${attr}[^>]*>`))[0]);

describe('DirIconDialog', () => {
  it.each([
    [{ raw: '', icon: '' }, '当前：跟随主题 / 系统图标', false],
    [{ raw: '<svg/>', icon: 'data:image/svg+xml;base64,PHN2Zy8+' }, '当前：自定义 SVG', true],
    [{ raw: 'data:image/png;base64,AA', icon: 'data:image/png;base64,AA' }, '当前：自定义图片', true],
    [{ raw: 'logo.png', icon: '' }, '当前：logo.png', true],
  ])('states the stored value %j', async (stored, text, canReset) => {
    const html = await render({ target: { parent: 'C:\\d', name: 'A', writable: true, ...stored } });
    expect(html).toContain(text);
    expect(html).toContain('修改目录图标 — A');
    expect(html).toContain('记录位置：C:\\d');
    expect(disabled(html, 'data-reset')).toBe(!canReset);
    expect(disabled(html, 'data-confirm')).toBe(true); // nothing chosen yet
    // Without icon themes the file tab comes first.
    expect(html).toContain('选择图片文件…');
  });

  it('shows the texts of a hostile document as text, and no image that is not an image data URL', async () => {
    const html = await render({
      target: { parent: 'C:\\d', name: '<img src=x onerror=alert(1)>', raw: '<script>alert(2)</script>', icon: 'javascript:alert(3)', writable: true },
      themeIcons: [{ slot: 'folder', theme: 'T', url: 'javascript:alert(4)', folder: true }],
    });
    expect(html).not.toContain('<img src=x');
    expect(html).toContain('&lt;img src=x onerror=alert(1)&gt;');
    expect(html).not.toContain('javascript:');
    expect(html).not.toContain('<script');
    expect(html).toContain('选择图片文件…'); // the theme offering no picture counts as none
  });

  it('opens on the theme tab when a theme offers icons, folder icons first', async () => {
    const html = await render({
      target: { parent: 'C:\\d', name: 'A', raw: '', icon: '', writable: true },
      themeIcons: [
        { slot: 'zip', theme: 'T', url: 'data:image/png;base64,Wg==', folder: false },
        { slot: 'music', theme: 'T', url: 'data:image/png;base64,TQ==', folder: true },
      ],
    });
    expect(html.indexOf('music · T')).toBeGreaterThan(-1);
    expect(html.indexOf('music · T')).toBeLessThan(html.indexOf('zip · T'));
    expect(html).not.toContain('选择图片文件…');
  });
});
