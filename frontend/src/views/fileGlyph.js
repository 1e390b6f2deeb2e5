// The built-in file symbol of each file category, coloured by category. One data URL per
// category, built on first use and shared, so that every item of a category shows the same image.
const CATEGORY_COLOURS = {
  image: '#3f9c5a', audio: '#b0569f', video: '#c2553a', doc: '#3b6fd1', archive: '#b9862d', code: '#5d6b7e', file: '#8a94a3',
};
const glyphs = new Map();

export function fileGlyphOf(category) {
  let url = glyphs.get(category);
  if (!url) {
    const colour = CATEGORY_COLOURS[category] ?? CATEGORY_COLOURS.file;
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M3.5 1.5h6l3 3v10h-9z" fill="#fff" stroke="${colour}"/>`
      + `<path d="M9.5 1.5v3h3" fill="none" stroke="${colour}"/><rect x="4.5" y="9" width="7" height="3" fill="${colour}"/></svg>`;
    url = `data:image/svg+xml;utf8,${encodeURIComponent(svg)}`;
    glyphs.set(category, url);
  }
  return url;
}
