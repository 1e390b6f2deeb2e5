// In-folder filter: a name matches a query (already trimmed and lowered by the caller)
// when it contains it, when its full pinyin or pinyin initials contain it, or when the
// query's characters occur in the name in order.
import { pinyin } from 'pinyin-pro';

const HAS_CJK = /[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\u{20000}-\u{3ffff}]/u;
export const PINYIN_CACHE_LIMIT = 30000;

const cache = new Map();

// Full pinyin and initials, lowered, without blanks; non-Chinese runs are kept as they are.
export function pinyinForms(name) {
  let forms = cache.get(name);
  if (forms) return forms;
  if (cache.size >= PINYIN_CACHE_LIMIT) cache.clear();
  const opts = { toneType: 'none', nonZh: 'consecutive' };
  forms = {
    full: pinyin(name, opts).replace(/\s+/g, '').toLowerCase(),
    initials: pinyin(name, { ...opts, pattern: 'first' }).replace(/\s+/g, '').toLowerCase(),
  };
  cache.set(name, forms);
  return forms;
}

export function pinyinCacheSize() {
  return cache.size;
}

function isSubsequence(query, text) {
  let i = 0;
  for (const ch of text) {
    if (ch === query[i]) i++;
    if (i === query.length) return true;
  }
  return i === query.length;
}

export function matchesFilter(name, query) {
  if (!query) return true;
  const lowered = String(name ?? '').toLowerCase();
  if (lowered.includes(query)) return true;
  // Names without Chinese characters have no pinyin beyond themselves; the subsequence test covers them.
  if (HAS_CJK.test(lowered)) {
    const { full, initials } = pinyinForms(lowered);
    if (full.includes(query) || initials.includes(query)) return true;
  }
  return isSubsequence([...query], lowered);
}
