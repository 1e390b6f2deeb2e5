// The built-in drawings of items by kind (48-unit grid), for when system icons are off or an
// item has none. One data URL per kind, built on first use and shared, so that every item of a
// kind shows the same image.
const PAGE = '<path d="M11 4.5h18l9.5 9.5v29.5h-27.5z" fill="#fff" stroke="#C7CDD6" stroke-width="1.5" stroke-linejoin="round"/>'
  + '<path d="M29 4.5v9.5h9.5z" fill="#E3E8EF" stroke="#C7CDD6" stroke-width="1.5" stroke-linejoin="round"/>';

const DRAWINGS = {
  folder: '<path d="M4 11a2 2 0 0 1 2-2h12l4 4h20a2 2 0 0 1 2 2v23a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2z" fill="#F5B93E"/>'
    + '<path d="M4 18a2 2 0 0 1 2-2h36a2 2 0 0 1 2 2v19a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2z" fill="#FFD766"/>',
  'drive-fixed': '<rect x="5" y="14" width="38" height="20" rx="3" fill="#AEB9C6"/>'
    + '<rect x="5" y="14" width="38" height="7" rx="3" fill="#CBD4DE"/><circle cx="36" cy="28" r="2.5" fill="#3FB950"/>',
  'drive-removable': '<rect x="15" y="4" width="18" height="40" rx="3" fill="#AEB9C6"/>'
    + '<rect x="15" y="4" width="18" height="9" rx="3" fill="#CBD4DE"/><rect x="20" y="18" width="8" height="14" rx="1.5" fill="#7E8B9A"/>',
  image: `${PAGE}<circle cx="20" cy="22" r="3.5" fill="#F0B429"/><path d="M14 37l8-9 5 5 4-4 5 8z" fill="#4C9F70"/>`,
  audio: `${PAGE}<path d="M22 20v13.5a3.5 3.5 0 1 1-2-3.2V18l11-3v14.5a3.5 3.5 0 1 1-2-3.2V18z" fill="#8B5CF6"/>`,
  video: `${PAGE}<rect x="15" y="20" width="18" height="14" rx="2" fill="#F97316"/><path d="M22 23.5v7l6-3.5z" fill="#fff"/>`,
  doc: `${PAGE}<rect x="16" y="19" width="16" height="3" rx="1" fill="#3B82F6"/>`
    + '<rect x="16" y="25" width="16" height="3" rx="1" fill="#9EC5F4"/><rect x="16" y="31" width="11" height="3" rx="1" fill="#9EC5F4"/>',
  archive: `${PAGE}<rect x="17" y="20" width="14" height="16" rx="2" fill="#E8A33D"/>`
    + '<path d="M24 20v16" stroke="#fff" stroke-width="2" stroke-dasharray="2 2"/>',
  code: `${PAGE}<path d="M20 23l-5 5 5 5M28 23l5 5-5 5" fill="none" stroke="#6B7280" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"/>`,
  other: `${PAGE}<rect x="16" y="24" width="16" height="3" rx="1" fill="#9CA3AF"/><rect x="16" y="30" width="11" height="3" rx="1" fill="#C9CFD8"/>`,
};

const urls = new Map();

// The data URL of a kind's drawing (folder, drive-fixed, drive-removable, image, audio, video,
// doc, archive, code; anything else gets the plain page).
export function fileIconOf(kind) {
  const k = Object.hasOwn(DRAWINGS, kind) ? kind : 'other';
  let url = urls.get(k);
  if (!url) {
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48">${DRAWINGS[k]}</svg>`;
    url = `data:image/svg+xml;utf8,${encodeURIComponent(svg)}`;
    urls.set(k, url);
  }
  return url;
}

// The built-in symbol of a file category (the categories of fileCategory).
export function fileGlyphOf(category) {
  return fileIconOf(category);
}
