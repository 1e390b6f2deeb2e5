// Texts of the update stores: the package size and the short error text of a toast.

export function sizeText(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n <= 0) return '';
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${Math.round(n / 1024)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

const ADDRESS_HIDDEN = '（地址已隐藏）';
// A web address runs to a blank, a quote or a closing punctuation mark (Chinese or ASCII).
const URL_RE = /https?:\/\/[^\s"'`，。；：！？、）】》」』,;!?)\]>]+/gi;
const IPV4_RE = /\b(?:\d{1,3}\.){3}\d{1,3}(?::\d{1,5})?\b/g;

// The message of an error as a toast shows it: leading "Error:" prefixes gone, addresses hidden,
// blanks folded, cut to `limit` characters; the fallback when nothing is left.
export function toastErrorText(error, fallback = '', limit = 80) {
  let text = String(error?.message ?? error ?? '');
  while (/^\s*error:\s*/i.test(text)) text = text.replace(/^\s*error:\s*/i, '');
  text = text.replace(URL_RE, ADDRESS_HIDDEN).replace(IPV4_RE, ADDRESS_HIDDEN);
  text = text.replace(/\s+/g, ' ').trim();
  const chars = Array.from(text);
  if (chars.length > limit) text = chars.slice(0, limit).join('') + '…';
  return text || fallback;
}
