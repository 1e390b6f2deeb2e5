import { describe, expect, it } from 'vitest';
import { confirmDialog, openConfirm, settleConfirm } from './confirmDialog.js';

describe('confirmation dialog', () => {
  it('shows the texts with the default buttons and resolves with the settled result', async () => {
    const answer = openConfirm({ title: '删除', message: '确定删除？', danger: true });
    expect({ ...confirmDialog }).toEqual({ active: true, title: '删除', message: '确定删除？', okText: '确定', cancelText: '取消', danger: true });
    settleConfirm(true);
    await expect(answer).resolves.toBe(true);
    expect(confirmDialog.active).toBe(false);
  });

  it('a new dialog settles the open one with false and takes its own texts', async () => {
    const first = openConfirm({ title: 'a', okText: '好', cancelText: '不' });
    const second = openConfirm({ title: 'b' });
    await expect(first).resolves.toBe(false);
    expect(confirmDialog).toMatchObject({ title: 'b', okText: '确定', cancelText: '取消', danger: false });
    settleConfirm(0);
    await expect(second).resolves.toBe(false);
    expect(() => settleConfirm(true)).not.toThrow();
  });
});
