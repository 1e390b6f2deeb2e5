// Shared by the build's generators: a generated file is written only when its text changed,
// so that what depends on it is not rebuilt for nothing.
import fs from 'node:fs';
import path from 'node:path';

export function writeIfChanged(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  if (fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text) return;
  fs.writeFileSync(file, text);
}
