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

// The row's changes run one after another, each worked out from the state that the one before
// left in the store: a box clicked while the previous change is still on its way would otherwise
// start from the old scopes and undo that change.
let pending = Promise.resolve();
function inTurn(change) {
  const run = pending.then(change);
  pending = run.catch(() => {});
  return run;
}

// Turning the integration on needs at least one scope; nothing reaches the native side without.
export function setIntegration(on) {
  return inTurn(() => {
    if (on && !systemSettings.defaultFmScopes.length) {
      toast('请先勾选至少一个集成范围（文件夹 / 盘符 / 我的电脑）');
      return false;
    }
    return apply(on, systemSettings.defaultFmScopes);
  });
}

// A box removes its scope and, when ticked, appends it at the end; removing the last scope
// while the integration is on switches it off in the same call.
export function toggleScope(scope, ticked) {
  return inTurn(async () => {
    const scopes = systemSettings.defaultFmScopes.filter((s) => s !== scope);
    if (ticked) scopes.push(scope);
    if (!scopes.length && systemSettings.defaultCorvane) {
      if (await apply(false, scopes)) toast('已取消全部集成范围，系统集成关闭');
      return;
    }
    await apply(systemSettings.defaultCorvane, scopes);
  });
}
