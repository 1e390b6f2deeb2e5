// The saved locations of one file-system plug-in in the plug-in settings page: the form of a new
// or edited location, its checks and save, deleting one, opening one in the active pane, and its
// sidebar pin.
import { PinFolder, UnpinFolder } from '../gen/fileService.js';
import { activePane } from '../app/tabs.js';
import { openConfirm } from '../ops/confirmDialog.js';
import { errorText } from '../panes/errors.js';
import { buildLocationSource, locationRootPath, saveFsLocationList } from '../shared/fsLocations.js';

export const providerFields = (provider) => (Array.isArray(provider?.fields) ? provider.fields.filter((f) => f && f.key) : []);
export const isSecretField = (field) => field.key === 'password' || field.type === 'password';

export const locationsOf = (table, dirName) => (Array.isArray(table?.[dirName]) ? table[dirName] : []);

// The form of a new location (index -1) or of the saved one at `index`: every declared field
// prefilled with the stored value, else its default, else empty.
export function locationForm(provider, entry = null, index = -1) {
  const values = {};
  for (const f of providerFields(provider)) {
    const stored = entry?.values?.[f.key];
    values[f.key] = typeof stored === 'string' ? stored : String(f.default ?? '');
  }
  return { index, name: entry?.name ?? '', values };
}

// The entry the form describes, or the message that refuses it. A stored secret reaches the form
// only as the native side's marker that one is set: sent back unchanged it keeps the stored
// secret, emptied it removes it, typed over it replaces it.
export function locationEntryOf(provider, form) {
  const name = String(form.name ?? '').trim();
  if (!name) return { error: '请填写名称' };
  for (const f of providerFields(provider)) {
    if (f.required && !String(form.values[f.key] ?? '').trim()) return { error: `请填写「${f.label ?? f.key}」` };
  }
  const source = buildLocationSource(provider.scheme, form.values);
  if (!source) return { error: '请填写主机地址' };
  const values = {};
  for (const f of providerFields(provider)) {
    values[f.key] = String(form.values[f.key] ?? '');
  }
  return { entry: { name, source, values } };
}

// Saves the form into the plug-in's list (replacing the edited entry or appended); answers
// whether it was saved.
export async function saveLocationForm(provider, list, form, toast) {
  const { entry, error } = locationEntryOf(provider, form);
  if (error) {
    toast(error);
    return false;
  }
  const next = [...list];
  if (form.index >= 0 && form.index < next.length) next[form.index] = entry;
  else next.push(entry);
  try {
    await saveFsLocationList(provider.dirName, next);
    return true;
  } catch (e) {
    toast(errorText(e, '保存失败'));
    return false;
  }
}

export async function deleteLocation(provider, list, index, toast) {
  const entry = list[index];
  if (!entry) return false;
  const ok = await openConfirm({
    title: '删除位置',
    message: `删除位置「${entry.name}」？\n（仅移除配置，不影响远端文件；侧边栏固定项请手动取消）`,
    okText: '删除',
    danger: true,
  });
  if (!ok) return false;
  try {
    await saveFsLocationList(provider.dirName, list.filter((_, i) => i !== index));
    return true;
  } catch (e) {
    toast(errorText(e, '删除失败'));
    return false;
  }
}

export function openLocation(provider, entry, pane = activePane()) {
  const path = locationRootPath(provider.dirName, entry);
  if (path && pane) pane.navigateTo(path);
  return path;
}

// "固定" / "取消固定" of a location's root, with the settings dialog's pin lookup and reload.
export async function switchLocationPin(provider, entry, { isPinnedPath, refreshPins, toast }) {
  const path = locationRootPath(provider.dirName, entry);
  if (!path) return;
  if (isPinnedPath(path)) {
    try {
      await UnpinFolder(path);
      await refreshPins();
    } catch (e) {
      toast(errorText(e, '取消固定失败'));
    }
    return;
  }
  try {
    await PinFolder(path);
    await refreshPins();
    toast('已固定到侧边栏');
  } catch (e) {
    toast(errorText(e, '固定失败'));
  }
}
