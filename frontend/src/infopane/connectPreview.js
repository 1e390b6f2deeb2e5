// Puts the preview tabs into the information pane: the preview provider of a file and the two
// tab components, into the pane's offers of them. Answers the function that takes them out again.
import { markRaw } from 'vue';
import { previewProviderFor } from '../plugins/actionStore.js';
import FilePreview from './FilePreview.vue';
import PluginPreview from './PluginPreview.vue';

export function connectPreview({ previewProvider, previewTab, pluginPreviewTab }) {
  const ends = [
    previewProvider.offer(previewProviderFor),
    previewTab.offer(markRaw(FilePreview)),
    pluginPreviewTab.offer(markRaw(PluginPreview)),
  ];
  return () => { for (const end of ends) end(); };
}
