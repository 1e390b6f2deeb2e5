// New names of a batch rename, computed from the dialog's rule: template placeholders, an
// optional find-and-replace (literal or regular expression), a counter, a letter-case change
// and the choice to keep the extension. Pure: the dialog shows what this returns.

export const DEFAULT_RULE = Object.freeze({
  template: '%name%', find: '', replace: '', useRegex: false, ignoreCase: false,
  seqStart: 1, seqStep: 1, seqPad: 1, caseMode: 'keep', keepExt: true,
});

const ILLEGAL = ['\\', '/', ':', '*', '?', '"', '<', '>', '|'];
const ILLEGAL_TEXT = `名称包含非法字符 ${ILLEGAL.join(' ')}`;

// The engine's phrases and their translations, tried in this order.
const REGEX_PHRASES = [
  ['unterminated character class', '字符类 [...] 没有闭合'],
  ['unterminated group', '括号 ( 没有闭合'],
  ['lone quantifier brackets', '量词位置不对（前面没有内容）'],
  ['nothing to repeat', '量词前缺少内容（如以 * + ? 开头）'],
  ['invalid group', '不支持的分组写法'],
  ['invalid escape', '无效的转义'],
  ['invalid regular expression', '写法无效'],
];

export function regexErrorText(message) {
  const lower = String(message ?? '').toLowerCase();
  const hit = REGEX_PHRASES.find(([phrase]) => lower.includes(phrase));
  return `正则表达式无效：${hit ? hit[1] : message}`;
}

// A folder's name is all base; a file splits at its last dot unless that is the first or last character.
export function splitName(name, isDir) {
  const i = name.lastIndexOf('.');
  if (isDir || i <= 0 || i === name.length - 1) return { base: name, ext: '' };
  return { base: name.slice(0, i), ext: name.slice(i) };
}

export function counterText(rule, index) {
  const pad = Math.min(8, Math.max(1, Math.trunc(Number(rule.seqPad)) || 1));
  const n = (Math.trunc(Number(rule.seqStart)) || 0) + index * (Math.trunc(Number(rule.seqStep)) || 0);
  const digits = String(Math.abs(n)).padStart(pad, '0');
  return n < 0 ? `-${digits}` : digits;
}

const escapeRegex = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Fills %name% %ext% %c% %1%..%9% (and, when `match` is given, $1..$9 and $&) in one pass, so
// nothing a placeholder brings in is expanded again.
function fill(text, values, match) {
  return text.replace(/%(name|ext|c|[1-9])%|\$([1-9&])/g, (whole, key, dollar) => {
    if (dollar) return !match ? whole : dollar === '&' ? match[0] : match[Number(dollar)] ?? '';
    if (key === 'name') return values.name;
    if (key === 'ext') return values.ext;
    if (key === 'c') return values.counter;
    return values.groups[Number(key)] ?? '';
  });
}

function applyCase(text, mode) {
  if (mode === 'lower') return text.toLowerCase();
  if (mode === 'upper') return text.toUpperCase();
  if (mode === 'title') return text.slice(0, 1).toUpperCase() + text.slice(1).toLowerCase();
  return text;
}

// The rule's own error (it marks every row), or the compiled finder.
function compileRule(rule) {
  const template = String(rule.template ?? '');
  const replace = String(rule.replace ?? '');
  const find = String(rule.find ?? '');
  const inTemplate = /%[1-9]%/.exec(template);
  const inReplace = /%[1-9]%/.exec(replace);
  const group = inTemplate ?? inReplace;
  if (group) {
    const where = inTemplate ? '模板' : '替换为';
    if (!rule.useRegex) return { error: `${where}里的 ${group[0]} 需要启用正则查找才能取到捕获组` };
    if (!find) return { error: `${where}里的 ${group[0]} 需要先填写查找正则` };
  }
  if (!find) return { finder: null };
  const flags = rule.ignoreCase ? 'gi' : 'g';
  if (!rule.useRegex) return { finder: new RegExp(escapeRegex(find), flags), literal: true };
  try {
    return { finder: new RegExp(find, flags), literal: false };
  } catch (e) {
    return { error: regexErrorText(e?.message ?? String(e)) };
  }
}

function rowName(item, index, rule, compiled) {
  const { base, ext } = splitName(String(item.name ?? ''), !!item.isDir);
  const counter = counterText(rule, index);
  let groups = [];
  let newBase = base;
  let extFromReplace = false;
  const { finder, literal } = compiled;
  if (finder) {
    if (!literal) {
      finder.lastIndex = 0;
      groups = finder.exec(base) ?? [];
      finder.lastIndex = 0;
    }
    const replace = String(rule.replace ?? '');
    const values = { name: base, ext, counter, groups };
    let matched = false;
    newBase = base.replace(finder, (...args) => {
      matched = true;
      const captures = literal ? null : args.slice(0, args.findIndex((a) => typeof a === 'number'));
      return fill(replace, values, captures);
    });
    extFromReplace = matched && replace.includes('%ext%');
  }
  const rawTemplate = String(rule.template ?? '');
  const template = rawTemplate.trim() ? rawTemplate : '%name%';
  const filled = fill(template, { name: newBase, ext, counter, groups });
  if (template.includes('%ext%')) return filled.trim();
  const cased = applyCase(filled, rule.caseMode);
  return (rule.keepExt && ext && !extFromReplace ? cased + ext : cased).trim();
}

function nameError(name) {
  if (name === '' || name === '.' || name === '..') return '名称不能为空';
  if (ILLEGAL.some((c) => name.includes(c))) return ILLEGAL_TEXT;
  return '';
}

// Rows {path, oldName, newName, error, changed} and the rule's error for `items` ({path, name, isDir}).
export function previewRows(items, rule = DEFAULT_RULE) {
  const list = Array.isArray(items) ? items : [];
  const compiled = compileRule(rule);
  if (compiled.error) {
    const rows = list.map((it) => ({ path: it.path, oldName: it.name, newName: it.name, error: '规则有误', changed: false }));
    return { rows, ruleError: compiled.error };
  }
  const rows = list.map((it, i) => {
    const newName = rowName(it, i, rule, compiled);
    return { path: it.path, oldName: it.name, newName, error: nameError(newName), changed: false };
  });
  const byName = new Map();
  rows.forEach((row, i) => {
    if (row.error) return;
    const key = row.newName.toLowerCase();
    byName.set(key, [...(byName.get(key) ?? []), i]);
  });
  for (const indexes of byName.values()) {
    if (indexes.length < 2) continue;
    for (const i of indexes) {
      rows[i].error = `与第 ${indexes.filter((j) => j !== i).map((j) => j + 1).join('、')} 项重名`;
    }
  }
  for (const row of rows) row.changed = !row.error && row.newName !== row.oldName;
  return { rows, ruleError: '' };
}

export function summaryOf({ rows, ruleError }) {
  if (ruleError) return ruleError;
  const bad = rows.filter((r) => r.error).length;
  if (bad) return `有 ${bad} 项不合法，请先修正规则`;
  const changed = rows.filter((r) => r.changed).length;
  if (!changed) return '名称没有变化';
  return `将改名 ${changed} 项（其余 ${rows.length - changed} 项保持不变）`;
}

// The pairs to send, or null while the preview may not be confirmed.
export function pairsOf({ rows, ruleError }) {
  if (ruleError || rows.some((r) => r.error) || !rows.some((r) => r.changed)) return null;
  return rows.filter((r) => r.changed).map((r) => ({ path: r.path, newName: r.newName }));
}
