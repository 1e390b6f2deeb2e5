# Sourced by the run and test scripts: a private Wine prefix, a private X display and
# a scratch HOME for this run. Call `tarvok_wine_up` to start, `tarvok_wine_down` to end.
# The start command keeps a person's prefix and HOME from one run to the next instead:
# `tarvok_wine_up_kept DIR` (see there).
#
# The prefix is made once (about 10 s) as a template under .deps and copied for each run
# (a fraction of a second). The wine server runs persistently for the run, detached from
# the caller's pipes, so every test process starts in milliseconds instead of seconds.

TARVOK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARVOK_WINE64="$TARVOK_ROOT/scripts/wine-exec.sh"  # (see there)
TARVOK_TEMPLATE="$TARVOK_ROOT/.deps/wineprefix-template"

tarvok_make_template() {
  [ -f "$TARVOK_TEMPLATE/.ready-home" ] && return 0
  rm -rf "$TARVOK_TEMPLATE" "$TARVOK_TEMPLATE.home"
  mkdir -p "$TARVOK_TEMPLATE"
  (
    # The prefix's user folders (Desktop, Documents, ...) become links into $HOME: made under a
    # HOME of the template's own, and re-pointed into each run's scratch HOME when copied, so
    # nothing a run does reaches the machine's real home folder.
    export HOME="$TARVOK_TEMPLATE.home"
    mkdir -p "$HOME"
    export WINEPREFIX="$TARVOK_TEMPLATE" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    "$TARVOK_WINE64" wineboot --init >/dev/null 2>&1 </dev/null
    # No crash dialog and no debugger: a crashing test process just ends.
    "$TARVOK_WINE64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    "$TARVOK_WINE64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 1 /f >/dev/null 2>&1
    "$TARVOK_WINE64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d 'false' /f >/dev/null 2>&1
    /usr/bin/wineserver -w
  )
  touch "$TARVOK_TEMPLATE/.ready-home"
}

# Copies the template prefix to a run's folder. Its two large folders of system files
# (drive_c/windows/system32 and winsxs, about 670 of its 700 MB) are linked file by file, not
# copied: parallel page-test workers would otherwise need one full copy each, which filled the
# disk of a smaller machine. Nothing writes into those files during a run (programs and tests
# only read them, and a file put there or deleted touches only the run's own folder); the rest
# (registry, user folders, settings) is a real copy. Where the run folder is on another file
# system than the template, the two folders are copied too.
tarvok_copy_prefix() { # template destination
  local src=$1 dst=$2 e
  mkdir -p "$dst/drive_c/windows" || return 1
  for e in "$src"/.[!.]* "$src"/*; do
    [ -e "$e" ] || [ -L "$e" ] || continue
    [ "$e" = "$src/drive_c" ] || cp -a "$e" "$dst/" || return 1
  done
  for e in "$src"/drive_c/* "$src"/drive_c/.[!.]*; do
    [ -e "$e" ] || [ -L "$e" ] || continue
    [ "$e" = "$src/drive_c/windows" ] || cp -a "$e" "$dst/drive_c/" || return 1
  done
  for e in "$src"/drive_c/windows/* "$src"/drive_c/windows/.[!.]*; do
    [ -e "$e" ] || [ -L "$e" ] || continue
    case "${e##*/}" in
      system32|winsxs)
        cp -al "$e" "$dst/drive_c/windows/" 2>/dev/null ||
          { rm -rf "$dst/drive_c/windows/${e##*/}"; cp -a "$e" "$dst/drive_c/windows/"; } || return 1 ;;
      *) cp -a "$e" "$dst/drive_c/windows/" || return 1 ;;
    esac
  done
}

tarvok_wine_up() {
  tarvok_make_template
  TARVOK_RUN_DIR="$(mktemp -d /tmp/tarvok-run.XXXXXX)"
  export TARVOK_RUN_DIR
  tarvok_copy_prefix "$TARVOK_TEMPLATE" "$TARVOK_RUN_DIR/prefix" || return 1
  tarvok_wine_start "$TARVOK_RUN_DIR/prefix" "$TARVOK_RUN_DIR/home" "$TARVOK_RUN_DIR"
}

# A person's own runs: the prefix (with the program's settings, session, pins, favourites, plug-ins
# and its browser profile) and the HOME its user folders lead into stay in DIR from one run to the
# next; the prefix is made once, as a full copy of the template (a long-lived prefix is written to
# when Wine updates it, so it shares no files with the template). What belongs to one run only
# (the X display, the desktop's hold, the page address) lies in a folder of the run that
# `tarvok_wine_down` removes.
tarvok_wine_up_kept() { # dir
  local dir=$1
  tarvok_make_template
  mkdir -p "$dir" || return 1
  dir="$(cd "$dir" && pwd -P)"
  if [ ! -f "$dir/prefix/.tarvok-ready" ]; then
    rm -rf "$dir/prefix"
    cp -a "$TARVOK_TEMPLATE" "$dir/prefix" || return 1
    touch "$dir/prefix/.tarvok-ready"
  fi
  TARVOK_RUN_DIR="$(mktemp -d /tmp/tarvok-run.XXXXXX)"
  export TARVOK_RUN_DIR
  tarvok_wine_start "$dir/prefix" "$dir/home" "$dir"
}

# Points the environment at a prefix and a HOME (both inside `within`), starts the display when
# none is kept, the wine server and the prefix's desktop.
tarvok_wine_start() { # prefix home within
  export WINEPREFIX="$1"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # Wine's Recycle Bin is the host's trash: it needs the Trash folder to exist, or it deletes for good.
  export HOME="$2"
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_CACHE_HOME="$HOME/.cache"
  mkdir -p "$XDG_DATA_HOME/Trash/files" "$XDG_DATA_HOME/Trash/info" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  tarvok_repoint_user_folders "$3" || return 1
  if [ -z "${TARVOK_KEEP_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
    tarvok_start_display || return 1
  fi
  /usr/bin/wineserver -p >/dev/null 2>&1 </dev/null &
  # Start the prefix's services once, detached, so the first test doesn't pay for it.
  "$TARVOK_WINE64" cmd /c exit >/dev/null 2>&1 </dev/null || true
  # The desktop process too. Wine starts it with the first process that uses windows, and it keeps
  # that process's standard error: a test's would be ctest's pipe, and ctest would wait for that
  # test until the desktop closes (a second after its last user). So it starts here, detached, with
  # a process that stays for the run (a pause that reads a pipe nobody writes) as its user.
  mkfifo "$TARVOK_RUN_DIR/desktop-hold"
  "$TARVOK_WINE64" cmd /c pause <>"$TARVOK_RUN_DIR/desktop-hold" >/dev/null 2>&1 &
  "$TARVOK_WINE64" explorer.exe /desktop </dev/null >/dev/null 2>&1 &
  local i
  for i in $(seq 1 300); do
    tarvok_desktop_up && break
    sleep 0.1
  done
}

# Starts Xvfb on the first free display from :90 and exports DISPLAY. Runs started at the same
# moment (parallel page-test workers) may pick the same number: the server that takes the display's
# lock first wins, the other ends at once, and its run tries the next number. A display whose lock
# names a process that has ended (a run that was killed) counts as free: the new server replaces
# the lock and the socket, as X servers do.
tarvok_start_display() {
  local n holder
  for n in $(seq 90 140); do
    if [ -e "/tmp/.X$n-lock" ]; then
      holder=$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)
      [ -n "$holder" ] && kill -0 "$holder" 2>/dev/null && continue
    elif [ -e "/tmp/.X11-unix/X$n" ]; then
      continue
    fi
    Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    TARVOK_XVFB_PID=$!
    for _ in $(seq 1 100); do
      if [ -e "/tmp/.X11-unix/X$n" ] && [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$TARVOK_XVFB_PID" ]; then
        export DISPLAY=":$n"
        return 0
      fi
      kill -0 "$TARVOK_XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$TARVOK_XVFB_PID" 2>/dev/null
    wait "$TARVOK_XVFB_PID" 2>/dev/null
    TARVOK_XVFB_PID=
  done
  echo "wine-env: no free X display from :90 to :140" >&2
  return 1
}

# The copied prefix's user-folder links point into the template's HOME: point them into this
# run's HOME instead, and refuse a run in which any of them would lead outside `within` (the run
# folder, or a person's kept folder).
tarvok_repoint_user_folders() { # within
  local within=$1 link target rel
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    case "$target" in
      # (matched by name: a template copied along with its folder still points to the original)
      */wineprefix-template.home*) rel=${target#*/wineprefix-template.home}; target="$HOME$rel" ;;
    esac
    mkdir -p "$target"
    ln -sfn "$target" "$link"
    case "$(readlink -f "$link")" in
      "$within"/*) ;;
      *) echo "wine-env: $link leads outside $within ($target)" >&2; return 1 ;;
    esac
  done < <(find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 2 -type l -print0)
}

# Whether this run's desktop process is up.
tarvok_desktop_up() {
  local p
  for p in $(pgrep -f 'explorer.exe /desktop'); do
    grep -qxzF "WINEPREFIX=$WINEPREFIX" "/proc/$p/environ" 2>/dev/null && return 0
  done
  return 1
}

tarvok_wine_down() {
  WINEPREFIX="${WINEPREFIX:-}" /usr/bin/wineserver -k >/dev/null 2>&1 || true
  [ -n "${TARVOK_XVFB_PID:-}" ] && kill "$TARVOK_XVFB_PID" 2>/dev/null || true
  [ -n "${TARVOK_RUN_DIR:-}" ] && [ -z "${TARVOK_KEEP_RUN:-}" ] && rm -rf "$TARVOK_RUN_DIR"
  return 0
}
