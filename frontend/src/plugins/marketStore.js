// The plug-in market and plug-in updates on the page: the update store (check, update one, update
// all) and the market store (list, filter, search, install). Both pass the page's custom plug-in
// folder to every call, report through their toast function and reload the plug-in lists after a
// change. Without a plug-in index address in the build (canUpdatePlugins) the market stays off.
import { reactive } from 'vue';
import { CheckPluginUpdates, InstallPlugin, MarketList, UpdatePlugin } from '../gen/fileService.js';
import { updateState } from '../settings/updateStore.js';
import { reloadPlugins, storedPluginDir } from './actionStore.js';

export const pluginUpdates = reactive({ phase: 'idle', source: '', checkedAt: '', items: [], updating: '', error: '' });
export const market = reactive({
  phase: 'idle', items: [], generatedAt: '', error: '', installing: '', expanded: '', filter: '', query: '', open: false,
});

const hooks = { toast: () => {} };
export function setMarketToast(fn) { hooks.toast = typeof fn === 'function' ? fn : () => {}; }

export const canUpdatePlugins = () => updateState.canUpdatePlugins === true;

export const CATEGORY_LABELS = {
  'file-ops': '文件操作', codec: '编解码', filesystem: '文件系统', tool: '小工具', dev: '开发辅助', media: '多媒体', theme: '图标主题',
};
export function marketCategoryLabel(key) {
  if (!key) return '';
  return CATEGORY_LABELS[key] ?? key;
}

const STOPS = '\\s"\'，,；;）)';
const URL_RE = new RegExp(`https?://[^${STOPS}]*`, 'gi');
const IPV4_RE = /\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}(?::\d+)?/g;
export function cleanErrorText(error, fallback = '', max = 80) {
  let text = typeof error === 'string' ? error : String(error?.message ?? '');
  for (;;) {
    const next = text.replace(/^error:\s*/i, '');
    if (next === text) break;
    text = next;
  }
  text = text.replace(URL_RE, '（地址已隐藏）').replace(IPV4_RE, '（地址已隐藏）');
  text = text.replace(/\s+/g, ' ').trim();
  if (!text) return fallback;
  return text.length > max ? `${text.slice(0, max)}…` : text;
}

// ---- updates ------------------------------------------------------------------------------

// A loader whose runs can be overtaken: `begin()` starts a run and gives its test of being the
// newest still. A listing or check made for a plug-in folder that was switched away from
// meanwhile is then dropped instead of overwriting the new folder's.
function newestRun() {
  let newest = 0;
  return () => {
    const run = ++newest;
    return () => run === newest;
  };
}

const beginCheck = newestRun();

async function runCheck(quiet) {
  const current = beginCheck();
  pluginUpdates.phase = 'checking';
  pluginUpdates.error = '';
  try {
    const r = (await CheckPluginUpdates(storedPluginDir())) ?? {};
    if (!current()) return;
    pluginUpdates.source = String(r.source ?? '');
    pluginUpdates.checkedAt = String(r.checkedAt ?? '');
    pluginUpdates.items = Array.isArray(r.items) ? r.items : [];
    pluginUpdates.phase = 'done';
  } catch (e) {
    if (!current()) return;
    pluginUpdates.phase = 'error';
    console.error('[checkPluginUpdates]', e);
    pluginUpdates.error = '拉取插件索引失败';
    if (!quiet) hooks.toast(pluginUpdates.error);
  }
}

export async function checkPluginUpdates(quiet = false) {
  if (pluginUpdates.phase === 'checking') return;
  await runCheck(quiet);
}

// The plug-in folder changed: a check made (or being made) for the old folder names its plug-ins,
// so its results go and, when updates can be checked, the new folder is checked quietly.
export async function recheckUpdatesForFolder() {
  if (pluginUpdates.phase === 'idle') return;
  Object.assign(pluginUpdates, { source: '', checkedAt: '', items: [], error: '' });
  if (!canUpdatePlugins()) {
    beginCheck();  // an answer still on its way is for the old folder
    pluginUpdates.phase = 'idle';
    return;
  }
  await runCheck(true);
}

export const NOT_CONFIGURED = '未配置插件更新源（构建时未注入索引地址）';

// The status line below the plug-in list's toolbar; empty when there is nothing to say.
export function pluginUpdateStatusText() {
  if (pluginUpdates.error) return pluginUpdates.error;
  if (pluginUpdates.phase === 'done') {
    const n = availableUpdates().length;
    return `${pluginUpdates.checkedAt} 已检查插件更新：${n ? `${n} 个可更新` : '全部是最新版本'} ${canUpdatePlugins() ? '' : '（未配置插件更新源）'}`;
  }
  if (!canUpdatePlugins()) return '未配置插件更新源：构建时未注入索引地址，插件更新功能停用。';
  return '';
}

export function updateItemOf(id) { return pluginUpdates.items.find((i) => i.id === id) ?? null; }
export const availableUpdates = () => pluginUpdates.items.filter((i) => i.available);

export async function updatePlugin(id, name) {
  if (pluginUpdates.updating) return;
  const label = name || updateItemOf(id)?.name || id;
  pluginUpdates.updating = id;
  try {
    const out = (await UpdatePlugin(id, storedPluginDir())) ?? {};
    if (out.deferred) {
      hooks.toast(out.message || `${label}：已发起提权安装，请在 UAC 提示中确认`);
    } else {
      hooks.toast(out.message || `${label} 已更新`);
      await reloadPlugins();
      await checkPluginUpdates(true);
    }
  } catch (e) {
    console.error(`[updatePlugin:${id}]`, e);
    const why = cleanErrorText(e);
    hooks.toast(why ? `${label} 更新失败：${why}` : `${label} 更新失败`);
  } finally {
    pluginUpdates.updating = '';
  }
}

export async function updateAll() {
  const list = availableUpdates();
  if (!list.length) {
    hooks.toast('没有可更新的插件');
    return;
  }
  let done = 0;
  const unfinished = [];
  for (const item of list) {
    pluginUpdates.updating = item.id;
    try {
      const out = (await UpdatePlugin(item.id, storedPluginDir())) ?? {};
      if (out.deferred) unfinished.push(`${item.name}（待 UAC 确认）`);
      else done++;
    } catch (e) {
      console.error(`[updateAll:${item.id}]`, e);
      const why = cleanErrorText(e, '', 40);
      unfinished.push(why ? `${item.name}（${why}）` : item.name);
    }
    pluginUpdates.updating = '';
  }
  await reloadPlugins();
  await checkPluginUpdates(true);
  hooks.toast(unfinished.length
    ? `已更新 ${done} 个，${unfinished.length} 个未完成：${unfinished.join('；')}`
    : `已更新 ${done} 个插件`);
}

// ---- the market ---------------------------------------------------------------------------

export async function openMarket() {
  market.open = true;
  await loadMarket();
}
export function closeMarket() { market.open = false; }

const beginListing = newestRun();

async function listMarket() {
  const current = beginListing();
  market.phase = 'loading';
  market.error = '';
  try {
    const r = (await MarketList(storedPluginDir())) ?? {};
    if (!current()) return;
    market.items = Array.isArray(r.items) ? r.items : [];
    market.generatedAt = String(r.generatedAt ?? '');
    market.phase = 'done';
  } catch (e) {
    if (!current()) return;
    console.error('[loadMarket]', e);
    market.phase = 'error';
    market.error = '拉取插件市场失败';
  }
}

export async function loadMarket() {
  if (!canUpdatePlugins() || market.phase === 'loading') return;
  await listMarket();
}

// The plug-in folder changed: the installed versions and statuses of a market that was listed
// (or is being listed, or is open) belong to the old folder, so it lists afresh.
export async function reloadMarketForFolder() {
  if (!canUpdatePlugins() || (market.phase === 'idle' && !market.open)) return;
  await listMarket();
}

export async function installFromMarket(id, name) {
  if (market.installing) return;
  const label = name || market.items.find((i) => i.id === id)?.name || id;
  market.installing = id;
  try {
    const out = (await InstallPlugin(id, storedPluginDir())) ?? {};
    hooks.toast(out.message || `${label} 已安装`);
    await reloadPlugins();
    await loadMarket();
  } catch (e) {
    console.error(`[installFromMarket:${id}]`, e);
    const why = cleanErrorText(e);
    hooks.toast(why ? `${label} 安装失败：${why}` : `${label} 安装失败`);
  } finally {
    market.installing = '';
  }
}

export async function updateFromMarket(id, name) {
  await updatePlugin(id, name);
  await loadMarket();
}

export function marketCategories() {
  const out = [];
  for (const i of market.items) if (i.category && !out.includes(i.category)) out.push(i.category);
  return out;
}

export function marketVisibleItems() {
  const q = market.query.trim().toLowerCase();
  return market.items.filter((i) => {
    if (market.filter && i.category !== market.filter) return false;
    if (!q) return true;
    return [i.name, i.summary, i.id].some((t) => String(t ?? '').toLowerCase().includes(q));
  });
}

// The icon's image source: a data URL as it is, SVG mark-up as a picture (never as mark-up).
export function marketIconSrc(icon) {
  if (!icon) return '';
  if (icon.startsWith('data:')) return icon;
  return `data:image/svg+xml;utf8,${encodeURIComponent(icon)}`;
}
