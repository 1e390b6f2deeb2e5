import { describe, expect, it } from 'vitest';
import { createSSRApp } from 'vue';
import { renderToString } from 'vue/server-renderer';
import RenameBatchDialog from './RenameBatchDialog.vue';

const items = [
  { path: 'C:\\d\\a.txt', name: 'a.txt', isDir: false },
  { path: 'C:\\d\\b', name: 'b', isDir: true },
];

describe('RenameBatchDialog', () => {
  it('opens with the default rule: title, both rows unchanged, "确定" disabled', async () => {
    const html = await renderToString(createSSRApp(RenameBatchDialog, { items }));
    expect(html).toContain('批量重命名（2 项）');
    expect(html.match(/data-preview-row/g)).toHaveLength(2);
    expect(html).toContain('名称没有变化');
    expect(html).toMatch(/<button[^>]*data-act="batch-ok"[^>]*disabled/);
    expect(html).not.toContain('匹配不上的组为空');
  });
});
