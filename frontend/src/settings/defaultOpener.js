// The system page's default-opener row: the main switch and its three scope boxes.
import { toast } from '../panes/toast.js';
import { setDefaultOpener, systemSettings } from '../app/systemSettings.js';

async function apply(enabled, scopes) {
  try {
    await setDefaultOpener(enabled, scopes);
    return true;
  } catch (e) {
    toast(`设置失败：${e?.message ?? e}`);
    return false;
  }
}

// Turning the integration on needs at least one scope; nothing reaches the native side without.
export function setIntegration(on) {
  if (on && !systemSettings.defaultFmScopes.length) {
    toast('请先勾选至少一个集成范围（文件夹 / 盘符 / 我的电脑）');
    return Promise.resolve(false);
  }
  return apply(on, systemSettings.defaultFmScopes);
}

// A box removes its scope and, when ticked, appends it at the end; removing the last scope
// while the integration is on switches it off in the same call.
export async function toggleScope(scope, ticked) {
  const scopes = systemSettings.defaultFmScopes.filter((s) => s !== scope);
  if (ticked) scopes.push(scope);
  if (!scopes.length && systemSettings.defaultCorvane) {
    if (await apply(false, scopes)) toast('已取消全部集成范围，系统集成关闭');
    return;
  }
  await apply(systemSettings.defaultCorvane, scopes);
}
