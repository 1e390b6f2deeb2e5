// The logic of the "打开方式" settings page: the scope text of a program, switching a system
// program on or off (in this program's own list, or in the registry when that sync is on), and
// saving the editor's record.
import { GetIcon, SetOpenWithHidden } from '../gen/fileService.js';
import { errorText } from '../panes/errors.js';
import { menuPrefs } from '../shared/prefs.js';
import {
  disabledPrograms, isSystemAppOffered, openWithStore, parseExtText, saveCustomOpenWith, setProgramDisabled,
} from '../app/openWithStore.js';

// Which programs a row serves, in words.
export function scopeText(exts, system) {
  const list = Array.isArray(exts) ? exts : [];
  if (!list.length) return system ? '无文件关联，右键不出现' : '';
  if (list.length <= 3) return `仅 ${list.join(' / ')}`;
  return `仅 ${list.slice(0, 2).join(' / ')} 等 ${list.length} 种格式`;
}

// The mark beside a system program that is not offered.
export function hiddenMark(app) {
  if (app.hidden) return '系统中已隐藏';
  return disabledPrograms().includes(String(app.exe ?? '').trim().toLowerCase()) ? '已隐藏' : '';
}

// The file name without its last extension.
export function bareName(path) {
  const base = String(path ?? '').trim().split(/[\\/]/).pop() ?? '';
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(0, dot) : base;
}

// Ticking (shown = true) or unticking a system program's row.
export async function setSystemAppShown(app, shown, toast) {
  const name = app.name;
  const sync = menuPrefs.syncSystem && app.app;
  if (!sync) {
    if (shown && app.hidden) {
      toast(`「${name}」在系统注册表中已被隐藏，需开启「修改右键同步到系统右键」才能恢复`);
      return;
    }
    setProgramDisabled(app.exe, !shown);
    const note = app.app ? '（仅本软件）' : '（仅本软件：它是文件关联注册的程序，系统那份隐藏不了）';
    toast(`${shown ? '已显示「' : '已隐藏「'}${name}」${note}`);
    return;
  }
  const hide = isSystemAppOffered(app);
  try {
    await SetOpenWithHidden(app.exe, hide);
  } catch (e) {
    toast(errorText(e, '切换失败（可能权限不足）'));
    return;
  }
  if (!hide) setProgramDisabled(app.exe, false);
  app.hidden = hide;
  toast(hide ? `已隐藏「${name}」（已同步到系统）` : `已恢复显示「${name}」（已同步到系统）`);
}

// The program's icon through the icon pipeline: a provisional answer ("~") is asked again up to
// three times in all, 400 ms apart; a failed request gives no icon.
export async function programIcon(exe, wait = (ms) => new Promise((r) => setTimeout(r, ms))) {
  let icon = '';
  try {
    for (let i = 0; i < 3; i++) {
      icon = String((await GetIcon(exe, 32, false)) ?? '');
      if (!icon.startsWith('~')) break;
      if (i < 2) await wait(400);
    }
  } catch {
    return '';
  }
  return icon.startsWith('~') ? icon.slice(1) : icon;
}

// Saves the editor's draft {name, exe, args, extText, enabled} over the record at `index` (-1 for a
// new one). Answers true when the dialog may close.
export async function saveDraft(draft, index, toast) {
  const exe = String(draft.exe ?? '').trim();
  if (!exe) {
    toast('请填写程序路径');
    return false;
  }
  const list = [...openWithStore.custom];
  const old = index >= 0 ? list[index] : null;
  const sameExe = old && String(old.exe ?? '').trim().toLowerCase() === exe.toLowerCase();
  const icon = sameExe ? old.icon ?? '' : await programIcon(exe);
  const record = {
    name: String(draft.name ?? '').trim() || bareName(exe),
    exe,
    args: String(draft.args ?? '').trim(),
    enabled: draft.enabled !== false,
    icon,
    exts: parseExtText(draft.extText),
  };
  if (old) list[index] = record;
  else list.push(record);
  try {
    await saveCustomOpenWith(list);
  } catch (e) {
    toast(errorText(e, '保存失败'));
    return false;
  }
  toast(`${old ? '已保存「' : '已添加「'}${record.name}」`);
  return true;
}

export async function removeCustom(index, toast) {
  const list = [...openWithStore.custom];
  const [gone] = list.splice(index, 1);
  try {
    await saveCustomOpenWith(list);
  } catch (e) {
    toast(errorText(e, '删除失败'));
    return;
  }
  const what = String(gone?.name ?? '').trim() || String(gone?.exe ?? '').trim() || '该项';
  toast(`已删除「${what}」`);
}

export async function setCustomEnabled(index, enabled, toast) {
  const list = openWithStore.custom.map((c, i) => (i === index ? { ...c, enabled } : c));
  try {
    await saveCustomOpenWith(list);
  } catch (e) {
    toast(errorText(e, '保存失败'));
  }
}
