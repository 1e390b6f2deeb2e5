// The sidebar and the home view rendered to HTML: what they show for given lists.
import { describe, expect, it, vi } from 'vitest';
import { createSSRApp, h } from 'vue';
import { renderToString } from 'vue/server-renderer';

const servers = vi.fn(async () => []);

const svc = await import('../gen/fileService.js');
svc.WebDavServers.mockImplementation(() => servers());
const { default: Sidebar } = await import('./Sidebar.vue');
const { default: HomeView } = await import('./HomeView.vue');
const { useStorage } = await import('../shared/storage.js');
const { memoryStorage } = await import('../panes/testSupport.js');
const { loadWebDavServers, webDavServers } = await import('./webDavServers.js');
const { createPinsStore } = await import('./pinsStore.js');
const { default: PinMenus } = await import('./PinMenus.vue');
const { default: PinGroupDialog } = await import('./PinGroupDialog.vue');

const render = (component, props) => renderToString(createSSRApp({ render: () => h(component, props) }));
const GB = 1024 ** 3;

const items = [
  { name: '桌面', path: 'C:\\Users\\u\\Desktop', pinned: false },
  { name: 'Work', path: 'D:\\Work', pinned: true, group: 'g1' },
  { name: 'Old', path: 'D:\\Old', pinned: true, group: 'deleted' },
  { name: 'Tools', path: 'D:\\Tools', pinned: true },
];
const groups = [{ id: 'g1', name: '项目', ord: 0 }];
const drives = [
  { letter: 'C', label: '', totalBytes: 100 * GB, freeBytes: 5 * GB },
  { letter: 'D', label: '数据', totalBytes: 100 * GB, freeBytes: 50 * GB },
  { letter: 'Z', label: '', isNetwork: true, unc: '\\\\nas\\pub', totalBytes: 0, freeBytes: 0 },
  { letter: '', label: '', isDevice: true, path: 'mtp://dev1/' },
];

// Text of the rows in document order: [class hint, label].
function rows(html) {
  return [...html.matchAll(/class="([^"]*(?:sb-row|sb-title)[^"]*)"[^>]*>(?:(?!<span class="sb-label">).)*<span class="sb-label">([^<]*)</g)]
    .map((m) => [m[1].includes('sb-title') ? 'title' : 'row', m[2]]);
}

describe('sidebar', () => {
  it('lists home, ungrouped pins (also of unknown groups), groups, drives, Network and settings in order', async () => {
    const html = await render(Sidebar, { pinnedItems: items, groups, drives, currentPath: 'D:\\Work\\notes' });
    expect(rows(html)).toEqual([
      ['row', '主页'], ['title', '已固定'], ['row', '桌面'], ['row', 'Old'], ['row', 'Tools'],
      ['title', '项目'], ['row', 'Work'],
      ['title', '驱动器'], ['row', '本地磁盘 (C:)'], ['row', '数据 (D:)'], ['row', '网络位置 (\\\\nas\\pub) (Z:)'], ['row', '便携设备'],
      ['row', '网络'], ['row', '设置'],
    ]);
    // the pinned folder inside D: is marked, the drive is not
    expect(html).toMatch(/is-active[^>]*data-pin-path="D:\\Work"/);
    expect(html).not.toMatch(/is-active[^>]*data-drive="D:\\"/);
    // only pins can be dragged and unpinned
    expect(html).toMatch(/draggable="false" data-pin-path="C:\\Users\\u\\Desktop"/);
    expect(html).toMatch(/draggable="true" data-pin-path="D:\\Tools"/);
    expect(html.match(/title="取消固定"/g)).toHaveLength(3);
    expect(html).toContain('title="拖动可调整分组位置；把左边的位置拖到此处即移入「项目」"');
  });

  it('marks home for the empty path, leaves out the drive title without drives, and takes its width from storage', async () => {
    useStorage(memoryStorage({ 'tarvok.sidebar.w': '320' }));
    try {
      const html = await render(Sidebar, { pinnedItems: [], drives: [], currentPath: '' });
      expect(html).toMatch(/is-active[^>]*data-sb-home/);
      expect(html).not.toContain('驱动器');
      expect(html).toContain('width:320px');
      const narrow = await render(Sidebar, { pinnedItems: items, groups, drives, collapsed: true });
      expect(narrow).toContain('width:56px');
      expect(narrow).toContain('title="数据 (D:)"');
      expect(narrow).toContain('width:32px');
      expect(narrow).not.toContain('data-sb-resize');
    } finally {
      useStorage(null);
    }
  });

  it('shows the WebDAV servers when the list has any, and nothing when it fails', async () => {
    servers.mockRejectedValueOnce(new Error('未实现'));
    await loadWebDavServers();
    expect(webDavServers.list).toEqual([]);
    expect(await render(Sidebar, { drives })).not.toContain('WebDAV');

    webDavServers.list = [{ id: 's1', name: '家里 NAS', url: 'https://nas.local/dav', remote: '' }];
    const html = await render(Sidebar, { drives, currentPath: 'webdav://s1/docs' });
    expect(html).toMatch(/is-active[^>]*title="https:\/\/nas.local\/dav" data-webdav="s1"/);
    const home = await render(HomeView, { pinnedItems: [], drives: [] });
    expect(home).toContain('title="打开 WebDAV 设置"');
    expect(home).toContain('https://nas.local/dav');
    webDavServers.list = [];
  });
});

describe('home view', () => {
  it('groups drives into local, device and network cards with captions and usage bars', async () => {
    const html = await render(HomeView, { pinnedItems: items, drives, driveIcons: { C: 'AAAA', 'mtp://dev1/': 'BBBB' } });
    const sections = [...html.matchAll(/data-hv-section="(\w+)"/g)].map((m) => m[1]);
    expect(sections).toEqual(['quick', 'local', 'device', 'network']);
    expect(html.match(/class="hv-tile"/g)).toHaveLength(4);
    expect(html.match(/hv-pin-badge/g)).toHaveLength(3);
    expect(html).toMatch(/data-hv-drive="C:\\"[^]*?src="data:image\/png;base64,AAAA"[^]*?is-danger hv-bar[^]*?width:95%[^]*?5.0 GB 可用，共 100 GB/);
    expect(html).toMatch(/data-hv-drive="D:\\"[^]*?class="hv-bar" data-mark=""[^]*?width:50%/);
    expect(html).toMatch(/title="双击浏览设备" data-hv-drive="mtp:\/\/dev1\/"[^]*?base64,BBBB[^]*?便携设备 · 双击浏览/);
    expect(html).toMatch(/data-hv-drive="Z:\\"[^]*?容量未知/);
  });

  it('leaves out empty drive sections', async () => {
    const html = await render(HomeView, { pinnedItems: [], drives: [drives[1]] });
    expect([...html.matchAll(/data-hv-section="(\w+)"/g)].map((m) => m[1])).toEqual(['quick', 'local']);
  });
});

describe('pin menus and the group dialog', () => {
  it('draws the open pin menu and the dialog with its disabled confirm button for an empty name', async () => {
    const store = createPinsStore({ service: {}, toast: () => {} });
    expect(await render(PinMenus, { store })).toBe('<!---->');
    store.state.groups = [{ id: 'g1', name: 'FTP', ord: 0 }];
    store.openPinMenu({ clientX: 5, clientY: 6 }, { name: 'a', path: 'D:\\a', pinned: true, group: 'g1' });
    const menu = await render(PinMenus, { store });
    expect([...menu.matchAll(/data-menu-label="([^"]*)"/g)].map((m) => m[1])).toEqual(['移到分组(N)', '取消固定(U)']);

    store.openCreateGroupDialog('D:\\a');
    let dialog = await render(PinGroupDialog, { store });
    expect(dialog).toContain('新建分组');
    expect(dialog).toMatch(/maxlength="24" placeholder="如 FTP、常用工具"/);
    expect(dialog).toMatch(/<button type="button" class="pg-primary"[^>]*>确定/);
    expect(dialog).not.toMatch(/class="pg-primary"[^>]* disabled/);
    store.state.groupDialog.name = '  ';
    dialog = await render(PinGroupDialog, { store });
    expect(dialog).toMatch(/<button type="button" class="pg-primary" disabled[^>]*>确定/);
  });
});
