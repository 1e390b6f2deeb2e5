// The page's interface fonts: the stored choice per module, the module table, the installed and
// the custom fonts, and the two style elements that put the choice on the page. Family names come
// from settings that may have been imported from another machine, so every one is written into
// the style text as an escaped CSS string, never as it is.
import { reactive } from 'vue';
import {
  DeleteCustomFont, ExportFontSettings, FontModules, GetCustomFontDataURL, GetFontSettings, ImportFontFile,
  ImportFontSettings, ListCustomFonts, ListSystemFonts, ResetAllFontSettings, SetFontModule,
} from '../gen/fileService.js';

export const FONT_SELECTORS = Object.freeze({
  global: 'body',
  filelist: '.file-list',
  sidebar: '.sidebar',
  tabbar: '.tabs',
  toolbar: '.toolbar-row',
  ctxmenu: '.ctx-menu',
  statusbar: '.statusbar',
  settings: '.settings-pane',
  texteditor: '.te-root',
  markdown: '.md-root',
  infopane: '.info-pane',
  monospace: '.file-size, .hash-output, .ow-row-sub, .detailed-edit-path, .te-exts-input, .item-edit-grid textarea',
});

const FALLBACK = ', "Segoe UI Variable Text", "Segoe UI", "Microsoft YaHei", system-ui, sans-serif';
const SETTINGS_STYLE = 'dynamic-font-settings';
const FACES_STYLE = 'custom-font-faces';
const FONT_EXT = /\.(ttf|otf|woff2?)$/i;

// A CSS string in double quotes: quotes, backslashes, control characters and "<" become escapes
// (a hex escape ends with a blank), so no family can close the string or the rule.
export function cssString(text) {
  let out = '"';
  for (const ch of String(text ?? '')) {
    const code = ch.codePointAt(0);
    if (ch === '"' || ch === '\\') out += `\\${ch}`;
    else if (code < 0x20 || code === 0x7f || ch === '<' || ch === '>' || code === 0x2028 || code === 0x2029) out += `\\${code.toString(16)} `;
    else out += ch;
  }
  return `${out}"`;
}

// A CSS weight as stored: only keywords and numbers pass into the rule.
function cssWeight(weight) {
  const w = String(weight ?? '').trim();
  return /^(normal|bold|bolder|lighter|[1-9]00|[1-9][0-9]{0,2})$/.test(w) ? w : '';
}

// The style text of a settings map: a ":root" block with one variable per line, then one rule
// per line; empty when no module has a family.
export function fontSettingsCss(settings) {
  const vars = [];
  const rules = [];
  for (const [id, selector] of Object.entries(FONT_SELECTORS)) {
    const s = settings?.[id];
    if (!s || !String(s.family ?? '').trim()) continue;
    vars.push(`  --font-${id}: ${cssString(s.family)}${FALLBACK};`);
    let rule = `${selector} { font-family: var(--font-${id});`;
    const size = Number(s.size);
    if (Number.isFinite(size) && size > 0) rule += ` font-size: ${Math.round(size)}px;`;
    const weight = cssWeight(s.weight);
    if (weight) rule += ` font-weight: ${weight};`;
    rules.push(`${rule} }`);
  }
  if (!vars.length) return '';
  return [':root {', ...vars, '}', ...rules].join('\n');
}

export const fontStore = reactive({
  loaded: false,
  settings: {},
  modules: [],
  systemFonts: [],
  customFonts: [],
});

let loading = null;

function applyFonts() {
  document.getElementById(SETTINGS_STYLE)?.remove();
  const css = fontSettingsCss(fontStore.settings);
  if (!css) return;
  const el = document.createElement('style');
  el.id = SETTINGS_STYLE;
  el.textContent = css;
  document.head.appendChild(el);
}

async function loadCustomFaces() {
  const rules = [];
  for (const f of fontStore.customFonts) {
    if (!f.file) continue;
    try {
      const url = await GetCustomFontDataURL(f.file);
      rules.push(`@font-face { font-family: ${cssString(f.family)}; src: url(${cssString(url)}); font-display: swap; }`);
    } catch (e) {
      console.warn(`[fontStore] 加载自定义字体 ${f.file} 失败:`, e);
    }
  }
  if (!rules.length) return;
  document.getElementById(FACES_STYLE)?.remove();
  const el = document.createElement('style');
  el.id = FACES_STYLE;
  el.textContent = rules.join('\n');
  document.head.appendChild(el);
}

async function refreshCustomFonts() {
  fontStore.customFonts = (await ListCustomFonts()) ?? [];
  await loadCustomFaces();
}

export function loadFonts(force = false) {
  if (fontStore.loaded && !force) return Promise.resolve();
  if (loading) return loading;
  loading = (async () => {
    try {
      const [settings, modules, systemFonts, customFonts] = await Promise.all([
        GetFontSettings(), FontModules(), ListSystemFonts(), ListCustomFonts(),
      ]);
      fontStore.settings = settings ?? {};
      fontStore.modules = modules ?? [];
      fontStore.systemFonts = systemFonts ?? [];
      fontStore.customFonts = customFonts ?? [];
      fontStore.loaded = true;
      await loadCustomFaces();
      applyFonts();
    } catch (e) {
      console.warn('[fontStore] 加载字体数据失败:', e);
    } finally {
      loading = null;
    }
  })();
  return loading;
}

export async function setFontModule(id, setting) {
  try {
    await SetFontModule(id, setting);
    const next = { ...fontStore.settings };
    if (String(setting.family ?? '').trim()) next[id] = { ...setting };
    else delete next[id];
    fontStore.settings = next;
    applyFonts();
  } catch (e) {
    console.warn('[fontStore] 设置字体失败:', e);
  }
}

// Changes of the areas run one after another, each merged into the setting that the one before
// left: a size chosen while the family is still on its way to the native side keeps the family,
// and the family change doesn't take the new size back.
let pendingChange = Promise.resolve();
export function changeFontModule(id, part) {
  const run = pendingChange.then(() => {
    const s = fontStore.settings[id] ?? {};
    return setFontModule(id, { family: s.family ?? '', size: Number(s.size) || 0, weight: s.weight ?? '', ...part });
  });
  pendingChange = run.catch(() => {});
  return run;
}

export async function resetFonts() {
  try {
    await ResetAllFontSettings();
    fontStore.settings = {};
    applyFonts();
  } catch (e) {
    console.warn('[fontStore] 重置字体失败:', e);
  }
}

export async function importFontFile(path) {
  const name = await ImportFontFile(path);
  await refreshCustomFonts();
  return name;
}

export async function deleteCustomFont(file) {
  await DeleteCustomFont(file);
  await refreshCustomFonts();
  const family = String(file).replace(FONT_EXT, '');
  const cleared = Object.keys(fontStore.settings).filter((id) => fontStore.settings[id]?.family === family);
  if (!cleared.length) return;
  const next = { ...fontStore.settings };
  for (const id of cleared) {
    delete next[id];
    await SetFontModule(id, { family: '', size: 0, weight: '' });
  }
  fontStore.settings = next;
  applyFonts();
}

export const exportFontSettings = () => ExportFontSettings();

export async function importFontSettings(text) {
  await ImportFontSettings(text);
  fontStore.settings = (await GetFontSettings()) ?? {};
  await refreshCustomFonts();
  applyFonts();
}
