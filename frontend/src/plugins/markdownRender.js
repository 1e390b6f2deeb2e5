// Markdown to HTML for the preview. The file's own HTML is never passed through (it shows as
// text), links keep only web, mail and relative addresses, and pictures carry their address in
// "data-src" so that the browser loads none of them itself: the preview reads them from disk.
import MarkdownIt from 'markdown-it';
import hljs from 'highlight.js';

// Addresses a link or picture may have: none with a scheme but web and mail ones, and inline
// pictures of the common types. A single letter before the colon is a drive, not a scheme.
const SCHEME_RE = /^([a-z][a-z0-9+.-]+):/i;
const SAFE_SCHEME_RE = /^(https?|mailto)$/i;
const INLINE_PICTURE_RE = /^data:image\/(gif|png|jpeg|webp);/i;

export function isSafeAddress(url) {
  const u = String(url ?? '').trim();
  const scheme = SCHEME_RE.exec(u);
  if (!scheme) return true;
  return SAFE_SCHEME_RE.test(scheme[1]) || INLINE_PICTURE_RE.test(u);
}

function highlight(code, lang) {
  if (!lang || !hljs.getLanguage(lang)) return '';
  try {
    return `<span class="hljs">${hljs.highlight(code, { language: lang, ignoreIllegals: true }).value}</span>`;
  } catch {
    return ''; // markdown-it's plain escaped block
  }
}

export function createMarkdownRenderer() {
  const md = new MarkdownIt({ html: false, linkify: true, highlight });
  md.validateLink = isSafeAddress;
  const image = md.renderer.rules.image;
  md.renderer.rules.image = (tokens, idx, options, env, self) => {
    const token = tokens[idx];
    const src = token.attrGet('src') ?? '';
    token.attrs = token.attrs.filter(([name]) => name !== 'src');
    token.attrSet('data-src', src);
    return image(tokens, idx, options, env, self);
  };
  return md;
}

let shared = null;

export function renderMarkdown(source) {
  if (!shared) shared = createMarkdownRenderer();
  return shared.render(String(source ?? ''));
}
