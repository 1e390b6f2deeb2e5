// Puts the preview tabs into the information pane: the preview provider of a file and the two
// tab components. Answers the function that takes them out again.
import { markRaw } from 'vue';
import { bindLate } from '../shared/lateBound.js';
import { previewProviderFor } from '../plugins/actionStore.js';
import FilePreview from './FilePreview.vue';
import PluginPreview from './PluginPreview.vue';

export function connectPreview() {
  const ends = [
    bindLate('previewProviderFor', previewProviderFor),
    bindLate('previewComponent', markRaw(FilePreview)),
    bindLate('pluginPreviewComponent', markRaw(PluginPreview)),
  ];
  return () => { for (const end of ends) end(); };
}
