import { expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
const { changeFontModule, fontStore } = await import('./fontStore.js');

it('changes made while an earlier one is still on its way keep each other', async () => {
  // The first save is held back until the later changes have been asked for.
  let release;
  svc.SetFontModule.mockImplementationOnce(() => new Promise((r) => { release = r; }));
  const changes = [
    changeFontModule('sidebar', { family: 'Evil" }' }),
    changeFontModule('sidebar', { size: 19 }),
    changeFontModule('sidebar', { weight: 'bold' }),
  ];
  await vi.waitFor(() => expect(release).toBeTypeOf('function'));
  release();
  await Promise.all(changes);
  expect(svc.SetFontModule.mock.calls.map((c) => c[1])).toEqual([
    { family: 'Evil" }', size: 0, weight: '' },
    { family: 'Evil" }', size: 19, weight: '' },
    { family: 'Evil" }', size: 19, weight: 'bold' },
  ]);
  expect(fontStore.settings.sidebar).toEqual({ family: 'Evil" }', size: 19, weight: 'bold' });
});
