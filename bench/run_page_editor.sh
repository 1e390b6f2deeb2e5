#!/usr/bin/env bash
# Runs the page benchmark of opening an 8 MiB text file in the text editor against ReadTextFile
# of it plus putting the text into a text area, in headless Chromium against Tarvok.exe under
# Wine. Not a test.
#   bench/run_page_editor.sh   (after a build)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVOK_BUILD_DIR:-$here/build}"
dir="/tmp/tarvok-bench-editor"
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
if [ ! -f "$dir/big.txt" ]; then
  mkdir -p "$dir"
  # 8 MiB of UTF-8 lines of mixed Chinese and ASCII text of varying length, LF line endings.
  node -e '
    const fs = require("fs");
    const limit = 8 * 1024 * 1024;
    const parts = [];
    let size = 0;
    for (let i = 0; ; i++) {
      const line = `${i} 第${i}行：文件管理器的文本 ${"abcdefghij".repeat(i % 7)} ${"内容".repeat(i % 5)}\n`;
      const n = Buffer.byteLength(line);
      if (size + n > limit) break;
      parts.push(line);
      size += n;
    }
    fs.writeFileSync(process.argv[1], parts.join(""));
  ' "$dir/big.txt"
fi
TARVOK_EXE_UNIX="$build/bin/Tarvok.exe" node "$here/bench/page_editor.mjs" "$dir"
