// The guide card of a file that cannot be shown: the codec diagnosis of the file and the
// suggested actions of its codec plug-in (open a folder, an address or a file; download and
// unpack a fallback decoder, then diagnose again).

// `calls`: {diagnose(path) → JSON text, install(pluginDir, address) → JSON text, open(target)}.
// `current()` is the path shown now; `onFixed()` runs when a diagnosis finds the file decodable.
export function createCodecGuide(calls, { current, onFixed = () => {} }) {
  const state = { result: null, open: false, busy: false, status: '' };
  const listeners = new Set();
  const changed = () => { for (const fn of listeners) fn(state); };

  async function diagnose(path) {
    let result;
    try {
      result = JSON.parse(await calls.diagnose(path));
    } catch {
      return; // a failed call changes nothing
    }
    if (current() !== path || !result || typeof result !== 'object') return;
    if (result.ok === true) {
      state.open = false;
      state.result = null;
      changed();
      onFixed(path);
      return;
    }
    state.result = result;
    state.open = true;
    changed();
  }

  // A "folder" value that is no absolute path lies inside the plug-in's folder.
  function folderOf(value, providerDir) {
    const v = String(value ?? '');
    if (/^[A-Za-z]:[\\/]/.test(v) || v.startsWith('\\\\')) return v;
    return `${String(providerDir ?? '').replace(/[\\/]+$/, '')}\\${v}`;
  }

  async function run(action) {
    if (state.busy || !state.result) return;
    const result = state.result;
    state.busy = true;
    state.status = '';
    changed();
    try {
      if (action?.type === 'folder') {
        await calls.open(folderOf(action.value, result.providerDir));
      } else if (action?.type === 'download') {
        state.status = '正在下载安装兜底解码器…';
        changed();
        let reply = null;
        try { reply = JSON.parse(await calls.install(result.providerDir ?? '', action.value ?? '')); } catch (e) {
          if (e instanceof SyntaxError) reply = null;
          else throw e;
        }
        state.status = String(reply?.msg ?? '');
        if (reply?.ok === true) {
          state.open = false;
          changed();
          const path = current();
          if (path) diagnose(path);
        }
      } else {
        await calls.open(String(action?.value ?? ''));
      }
    } catch (e) {
      state.status = `执行失败：${e instanceof Error ? e.message : (e?.message ?? String(e))}`;
    } finally {
      state.busy = false;
      changed();
    }
  }

  function reset() {
    state.result = null;
    state.open = false;
    state.busy = false;
    state.status = '';
    changed();
  }

  function hide() {
    state.open = false;
    changed();
  }

  return { state, diagnose, run, reset, hide, onChange: (fn) => { listeners.add(fn); return () => listeners.delete(fn); } };
}

export const guideTitle = (result) => `无法预览此${String(result?.ext ?? '').toUpperCase()}文件`;

export const diagnosisText = (result) => JSON.stringify(result, null, 2);
