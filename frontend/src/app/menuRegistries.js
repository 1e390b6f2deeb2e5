// What the context-menu builder and the start-up hand the dispatcher: actions and lists by label.
import { reactive } from 'vue';

export const menuRegistries = reactive({
  // label -> () => void: open-with programs of the open menu.
  openWith: new Map(),
  // label -> () => void: page plug-in and action plug-in items of the open menu.
  plugin: new Map(),
  // New types of GetNewItems: {label, fileName, ...}; an empty file name is a folder.
  newItems: [],
  // System send-to items: {name, ...}.
  sendTo: [],
  // User-defined send-to folders: {name, dir, enabled}.
  customSendTo: [],
  // System verb labels of files and folders (fetched at start), and the last error text.
  systemVerbs: { file: [], folder: [], error: '' },
});
