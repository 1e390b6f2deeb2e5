// Folder trees under the sidebar's drives. Per tree path: expanded, loading and the loaded
// child folders ({name, path}, null while not loaded). The state lives while the page lives.
import { reactive } from 'vue';
import { ListDir } from '../gen/fileService.js';
import { sortEntries } from '../shared/sort.js';

export function createDriveTree(listDir = ListDir) {
  const nodes = reactive(new Map());

  function nodeOf(path) {
    let node = nodes.get(path);
    if (!node) {
      nodes.set(path, { expanded: false, loading: false, children: null });
      node = nodes.get(path);
    }
    return node;
  }

  async function load(path) {
    const node = nodeOf(path);
    node.loading = true;
    try {
      const listed = await listDir(path);
      const folders = (Array.isArray(listed) ? listed : []).filter((e) => e && e.isDir);
      node.children = sortEntries(folders, 'name').map((e) => ({ name: String(e.name ?? ''), path: String(e.path ?? '') }));
    } catch {
      // left unloaded: the next expansion lists it again
    } finally {
      node.loading = false;
    }
  }

  // Flips the expanded flag; expanding a node without loaded children lists it.
  function toggle(path) {
    const node = nodeOf(path);
    node.expanded = !node.expanded;
    if (node.expanded && node.children === null && !node.loading) return load(path);
    return Promise.resolve();
  }

  const isExpanded = (path) => nodes.get(path)?.expanded === true;
  const isLoading = (path) => nodes.get(path)?.loading === true;
  const childrenOf = (path) => nodes.get(path)?.children ?? null;
  // Loaded and without sub-folders: the chevron is dimmed.
  const isEmpty = (path) => (nodes.get(path)?.children?.length ?? -1) === 0;

  // Paths of the folders now on view under the given roots (children of expanded nodes).
  function shownFolders(roots) {
    const out = [];
    const walk = (path) => {
      if (!isExpanded(path)) return;
      for (const child of childrenOf(path) ?? []) {
        out.push(child.path);
        walk(child.path);
      }
    };
    for (const root of roots) walk(root);
    return out;
  }

  return { nodes, nodeOf, toggle, isExpanded, isLoading, childrenOf, isEmpty, shownFolders };
}

export const driveTree = createDriveTree((path) => ListDir(path));
