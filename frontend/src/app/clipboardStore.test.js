import { beforeEach, describe, expect, it, vi } from 'vitest';

const service = vi.hoisted(() => ({
  SetFileClipboard: vi.fn(), ClipboardSeq: vi.fn(), ClipboardHasFiles: vi.fn(), GetFileClipboard: vi.fn(),
  ImportClipboardFiles: vi.fn(), CopyItems: vi.fn(), MoveItems: vi.fn(), ClearPastedCut: vi.fn(),
}));
vi.mock('../gen/fileService.js', () => service);

import {
  canPaste, clipboardState, finishCutPaste, pasteFromClipboard, refreshClipboardState, resetClipboardStore,
  setClipboardFiles, takePastedNames,
} from './clipboardStore.js';
import { forgetFileOps, handleFileOpDone, installFileOps } from '../ops/fileOps.js';

let seq;
let toasts;
let clock;
const pane = { currentPath: () => 'D:\\dst', isHome: () => false };

beforeEach(() => {
  for (const fn of Object.values(service)) fn.mockReset();
  seq = 10;
  toasts = [];
  clock = 1000;
  forgetFileOps();
  resetClipboardStore({ now: () => clock, toast: (t) => toasts.push(t) });
  service.SetFileClipboard.mockImplementation(async () => { seq += 1; });
  service.ClipboardSeq.mockImplementation(async () => seq);
  service.GetFileClipboard.mockResolvedValue({ paths: null, cut: false });
  service.ImportClipboardFiles.mockResolvedValue(0);
  service.CopyItems.mockResolvedValue(7);
  service.MoveItems.mockResolvedValue(8);
  service.ClearPastedCut.mockImplementation(async () => { seq += 1; return true; });
});

describe('paste', () => {
  it('pastes the own copy while the system clipboard still holds the own write', async () => {
    await setClipboardFiles('copy', ['C:\\a\\x.txt', 'C:\\a\\y.txt']);
    expect(service.SetFileClipboard).toHaveBeenCalledWith(['C:\\a\\x.txt', 'C:\\a\\y.txt'], false);
    await pasteFromClipboard(pane);
    expect(service.GetFileClipboard).not.toHaveBeenCalled();
    expect(service.CopyItems).toHaveBeenCalledWith(['C:\\a\\x.txt', 'C:\\a\\y.txt'], 'D:\\dst');
    expect(takePastedNames('d:\\DST\\')).toEqual(['x.txt', 'y.txt']);
    expect(takePastedNames('d:\\dst')).toBeNull();
  });

  it('uses the own clipboard after a failed system write, and says so once', async () => {
    service.SetFileClipboard.mockRejectedValue(new Error('占用'));
    await setClipboardFiles('cut', ['C:\\a\\x.txt']);
    expect(toasts).toEqual(['系统剪贴板写入失败：占用']);
    await pasteFromClipboard(pane);
    expect(service.ClipboardSeq).toHaveBeenCalledTimes(0);
    expect(service.MoveItems).toHaveBeenCalledWith(['C:\\a\\x.txt'], 'D:\\dst');
  });

  it('pastes what another program put there after the own copy, else says there is nothing', async () => {
    await setClipboardFiles('copy', ['C:\\a\\x.txt']);
    seq += 1; // another program copied text
    await pasteFromClipboard(pane);
    expect(toasts).toEqual(['剪贴板里没有可粘贴的文件']);
    expect(service.ImportClipboardFiles).toHaveBeenCalledWith('D:\\dst');
    expect(service.CopyItems).not.toHaveBeenCalled();

    service.ImportClipboardFiles.mockRejectedValue(new Error('剪贴板文件导入失败: x'));
    await pasteFromClipboard(pane);
    expect(toasts.at(-1)).toBe('粘贴失败：剪贴板文件导入失败: x');
  });

  it('moves a cut of another program once, leaves the own clipboard alone and clears that cut', async () => {
    await setClipboardFiles('copy', ['C:\\mine.txt']);
    seq += 1;
    service.GetFileClipboard.mockResolvedValue({ paths: ['E:\\f\\a.txt'], cut: true });
    await pasteFromClipboard(pane);
    expect(service.MoveItems).toHaveBeenCalledWith(['E:\\f\\a.txt'], 'D:\\dst');
    expect(clipboardState.ownClip).toEqual({ mode: 'copy', paths: ['C:\\mine.txt'] });
    finishCutPaste({ opId: 99, op: 'move', done: 1, total: 1 });
    expect(service.ClearPastedCut).not.toHaveBeenCalled();
    finishCutPaste({ opId: 8, op: 'move', done: 1, total: 1 });
    expect(service.ClearPastedCut).toHaveBeenCalledWith(['E:\\f\\a.txt']);
  });
});

describe('cut and paste', () => {
  it('ends the own cut only with the move it started, then offers nothing more', async () => {
    await setClipboardFiles('cut', ['C:\\a\\x.txt']);
    await pasteFromClipboard(pane);
    expect(service.MoveItems).toHaveBeenCalledTimes(1);
    finishCutPaste({ opId: 3, op: 'move', done: 1, total: 1 }); // a move of something else
    expect(clipboardState.ownClip?.mode).toBe('cut');
    finishCutPaste({ opId: 8, op: 'move', done: 0, total: 1 }); // that move failed
    expect(clipboardState.ownClip?.mode).toBe('cut');
    expect(canPaste()).toBe(true);

    await pasteFromClipboard(pane);
    finishCutPaste({ opId: 8, op: 'move', done: 1, total: 1 });
    expect(clipboardState.ownClip).toBeNull();
    expect(service.ClearPastedCut).toHaveBeenCalledWith(['C:\\a\\x.txt']);
    expect(canPaste()).toBe(false);
    await pasteFromClipboard(pane);
    expect(service.MoveItems).toHaveBeenCalledTimes(2);
    expect(toasts).toEqual(['剪贴板里没有可粘贴的文件']);
  });

  it('ends the cut also when the move\'s end arrives before the call answers', async () => {
    const off = installFileOps({ own: () => {}, foreign: () => {}, on: () => () => {} });
    service.MoveItems.mockImplementation(async () => {
      handleFileOpDone({ opId: 8, op: 'move', done: 1, total: 1 });
      return 8;
    });
    await setClipboardFiles('cut', ['C:\\a\\x.txt']);
    await pasteFromClipboard(pane);
    await vi.waitFor(() => expect(clipboardState.ownClip).toBeNull());
    expect(service.ClearPastedCut).toHaveBeenCalledWith(['C:\\a\\x.txt']);
    off();
  });
});

describe('clipboard state', () => {
  it('reads the sequence number at most once per 150 ms and follows its changes', async () => {
    service.ClipboardHasFiles.mockResolvedValue(true);
    await refreshClipboardState();
    clock += 100;
    await refreshClipboardState();
    expect(service.ClipboardSeq).toHaveBeenCalledTimes(1);
    expect(canPaste()).toBe(true);
    clock += 200;
    service.ClipboardHasFiles.mockResolvedValue(false);
    await refreshClipboardState();
    expect(service.ClipboardHasFiles).toHaveBeenCalledTimes(1); // unchanged number, not asked again
    seq += 1;
    clock += 200;
    await refreshClipboardState();
    expect(canPaste()).toBe(false);
  });
});
