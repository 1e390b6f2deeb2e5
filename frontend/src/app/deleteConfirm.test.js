import { describe, expect, test } from 'vitest';
import { deleteQuestion } from './deleteConfirm.js';

const local = (name) => ({ name, path: `C:\\Work\\${name}` });
const device = (name) => ({ name, path: `mtp://AbC_-1/DCIM/${name}` });

describe('deleteQuestion', () => {
  test.each([
    ['device items asked to go to the Recycle Bin', [device('a.jpg')], 'recycle', '从设备永久删除', '确定要从设备上永久删除「a.jpg」吗？'],
    ['device items purged', [device('a.jpg'), device('b.jpg')], 'purge', '从设备永久删除', '确定要从设备上永久删除选中的 2 个项目吗？'],
    ['local items to the Recycle Bin', [local('a.txt')], 'recycle', '移到回收站', '确定要将「a.txt」移到回收站吗？之后可以从回收站还原。'],
    ['local items purged', [local('a.txt')], 'purge', '彻底删除', '确定要彻底删除「a.txt」吗？'],
  ])('%s', (_what, targets, mode, title, message) => {
    const q = deleteQuestion(targets, mode);
    expect(q.title).toBe(title);
    expect(q.message).toBe(message);
  });

  test('a device delete says there is no Recycle Bin and nothing can be restored', () => {
    const q = deleteQuestion([device('a.jpg')], 'recycle');
    expect(q.warning).toBe('便携设备没有回收站，删除后文件将从设备上永久清除，无法恢复。');
    expect(q.okText).toBe('永久删除');
    expect(`${q.title}${q.message}${q.okText}`).not.toContain('回收站');
  });
});
