// What an action plug-in's page may do in its frame, the same in the overlay and in a window of
// its own: scripts, its own origin's storage, forms, dialogs and downloads; never the top page.
export const PLUGIN_PAGE_SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-modals allow-downloads';
