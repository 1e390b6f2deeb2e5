// Folded sections of the sidebar: "已固定", "驱动器", the WebDAV list and each pin group.
// All start unfolded; the state lives while the page lives and is not stored.
import { reactive } from 'vue';

export const sidebarFolds = reactive({
  pinned: true,
  drives: true,
  webdav: true,
  foldedGroups: new Set(),
  isGroupFolded(id) {
    return this.foldedGroups.has(id);
  },
  toggleGroup(id) {
    if (this.foldedGroups.has(id)) this.foldedGroups.delete(id);
    else this.foldedGroups.add(id);
  },
});
