import { beforeEach, describe, expect, it, vi } from 'vitest';

const service = vi.hoisted(() => ({ GetSystemFolderIcon: vi.fn(), CancelNetworkEnumerate: vi.fn() }));
vi.mock('../gen/fileService.js', () => service);

async function fresh() {
  vi.resetModules();
  return { ...(await import('./folderIcon.js')), ...(await import('./virtualLoading.js')) };
}

beforeEach(() => {
  service.GetSystemFolderIcon.mockReset();
  service.CancelNetworkEnumerate.mockReset();
});

describe('system folder icon', () => {
  it('is fetched once and shared by concurrent requests', async () => {
    service.GetSystemFolderIcon.mockResolvedValue('iVBORfolder');
    const { loadSystemFolderIcon } = await fresh();
    const [a, b] = await Promise.all([loadSystemFolderIcon(), loadSystemFolderIcon()]);
    expect([a, b, await loadSystemFolderIcon()]).toEqual(['iVBORfolder', 'iVBORfolder', 'iVBORfolder']);
    expect(service.GetSystemFolderIcon).toHaveBeenCalledTimes(1);
  });

  it('is asked again after a failed fetch', async () => {
    service.GetSystemFolderIcon.mockRejectedValueOnce(new Error('x')).mockResolvedValue('iVBORfolder');
    const { loadSystemFolderIcon } = await fresh();
    expect(await loadSystemFolderIcon()).toBe('');
    expect(await loadSystemFolderIcon()).toBe('iVBORfolder');
  });

  it('serves send-to folders their cached icon, else the system icon, else the built-in symbol', async () => {
    let release;
    service.GetSystemFolderIcon.mockReturnValue(new Promise((r) => { release = r; }));
    const { sendToFolderIcon, loadSystemFolderIcon, BUILTIN_FOLDER_ICON } = await fresh();
    const cache = { 'D:\\Backup': 'iVBORcached' };
    const lookup = (p) => cache[p] ?? '';
    expect(sendToFolderIcon('D:\\Backup', lookup)).toBe('iVBORcached');
    expect(sendToFolderIcon('D:\\Other', lookup)).toBe(BUILTIN_FOLDER_ICON);
    release('iVBORsystem');
    await loadSystemFolderIcon();
    expect(sendToFolderIcon('D:\\Other', lookup)).toBe('iVBORsystem');
  });
});

describe('virtual loading', () => {
  it('cancels the network enumeration only while a virtual listing runs, ignoring failures', async () => {
    service.CancelNetworkEnumerate.mockRejectedValue(new Error('no enumeration'));
    const { beginVirtualLoad, endVirtualLoad, cancelEnumerationIfBusy, virtualLoading } = await fresh();
    expect(await cancelEnumerationIfBusy()).toBe(false);
    beginVirtualLoad();
    beginVirtualLoad();
    endVirtualLoad();
    expect(await cancelEnumerationIfBusy()).toBe(true);
    endVirtualLoad();
    endVirtualLoad(); // never below zero
    expect(virtualLoading.loading).toBe(0);
    expect(await cancelEnumerationIfBusy()).toBe(false);
    expect(service.CancelNetworkEnumerate).toHaveBeenCalledTimes(1);
  });
});
