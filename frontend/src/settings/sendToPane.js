// The logic of the "发送到" settings page: the user's folders edited in place, each committed
// change saved at once.
import { PickFolder } from '../gen/fileService.js';
import { errorText } from '../panes/errors.js';
import { menuRegistries } from '../app/menuRegistries.js';
import { proposedName, saveCustomSendTo } from '../app/sendToStore.js';

const plain = (r) => ({ name: String(r?.name ?? ''), dir: String(r?.dir ?? ''), enabled: r?.enabled !== false });

// The editable copy of the user's folders (the store keeps what was last saved).
export const draftOf = () => menuRegistries.customSendTo.map(plain);

// Saves the rows; a row with a folder and no name gets the folder's proposed name first.
export async function saveRows(rows, toast, fallback = '保存失败') {
  for (const r of rows) {
    if (String(r.dir ?? '').trim() && !String(r.name ?? '').trim()) r.name = proposedName(r.dir);
  }
  try {
    await saveCustomSendTo(rows.map(plain));
    return true;
  } catch (e) {
    toast(errorText(e, fallback));
    return false;
  }
}

export async function removeRow(rows, index, toast) {
  const [gone] = rows.splice(index, 1);
  if (!(await saveRows(rows, toast, '删除失败'))) return;
  const what = String(gone?.name ?? '').trim() || String(gone?.dir ?? '').trim() || '该项';
  toast(`已删除「${what}」（仅移除右键菜单项，不影响磁盘目录）`);
}

// "浏览…": the chosen folder fills the row (and its name when blank) and the rows are saved.
export async function browseRow(rows, row, toast) {
  let dir;
  try {
    dir = await PickFolder('选择自定义发送目录');
  } catch (e) {
    toast(`目录选择失败：${errorText(e, String(e))}`);
    return;
  }
  if (!dir) return;
  row.dir = dir;
  if (!String(row.name ?? '').trim()) row.name = proposedName(dir);
  await saveRows(rows, toast);
}
