// What parts of the main page need from other parts that are there only for a while (a mounted
// component, the plug-in links, the shortcut store's view, the viewers), one typed offer for each
// need (shared/offer.js says how an offer behaves). Parts that are always on the page are imported
// directly.
//
// Needs that components read are injected: the main page's root makes an offer for each of them
// (createComponentOffers), provides it under its key below and hands it to the part that fills it;
// a component injects the offer it reads (injectOffer), so a component drawn elsewhere (another
// window's page, a unit test) finds nothing offered unless one is provided. Needs read outside
// components (the key handler, the menus, the panes' models) are the offers of this module: each
// reader and each part that fills one imports it by name.
import { inject, provide } from 'vue';
import { createOffer } from './offer.js';

/** @template T @typedef {import('./offer.js').Offer<T>} Offer */

// ---- read outside components ----

/**
 * The delete question, whose dialog is the root's; the pane's own bar asks without it.
 * @type {Offer<(targets: object[], mode: 'recycle' | 'purge', pane: object) => Promise<unknown>>}
 */
export const deleteQuestion = createOffer();

/**
 * Focuses and selects the search box.
 * @type {Offer<() => void>}
 */
export const searchFocus = createOffer();

/**
 * True while a modal, panel, dialog or menu covers the panes.
 * @type {Offer<() => boolean>}
 */
export const overlayOpen = createOffer();

/**
 * The shortcut store's view for the key handler: an id's current combination, or undefined for its default.
 * @type {Offer<(id: string) => string | undefined>}
 */
export const shortcutCombos = createOffer();

/**
 * The shortcut store's plug-in shortcut of an event combination, or null.
 * @type {Offer<(combo: string) => (() => void) | null>}
 */
export const pluginShortcuts = createOffer();

/**
 * The name of a plug-in location, or ''.
 * @type {Offer<(type: string, source: string) => string>}
 */
export const locationNames = createOffer();

/**
 * Refreshes the per-folder icons of a folder after a listing.
 * @type {Offer<(path: string, options?: { quiet?: boolean }) => void>}
 */
export const dirIconRefresh = createOffer();

/**
 * Runs a double-click action plug-in; true when one ran.
 * @type {Offer<(entry: object) => Promise<boolean>>}
 */
export const doubleClickActions = createOffer();

/**
 * The page plug-ins' open handlers; true when one accepted.
 * @type {Offer<(entry: object, shown: object[], source: string) => Promise<boolean>>}
 */
export const openHandlers = createOffer();

/** @typedef {{ label: string, icon?: string, run: () => unknown }} PluginMenuItem */

/**
 * The page plug-ins' items of the item menu.
 * @type {Offer<(scene: string, targets: object[], entry: object | null) => PluginMenuItem[]>}
 */
export const pagePluginMenuItems = createOffer();

/**
 * The action plug-ins' items of the menus.
 * @type {Offer<(scene: string, targets: object[], otherFolder: string) => PluginMenuItem[]>}
 */
export const actionPluginMenuItems = createOffer();

// ---- read by components ----

/**
 * An override icon of an item (custom folder icon, icon theme): its image URL, or ''.
 * @type {import('vue').InjectionKey<Offer<(path: string, name: string, isDir: boolean) => string>>}
 */
export const ICON_OVERRIDE = Symbol('icon override');

/**
 * The component drawing the system icon of an item (props path, name, isDir, size, lazy).
 * @type {import('vue').InjectionKey<Offer<object>>}
 */
export const SHELL_ICON = Symbol('shell icon');

/**
 * The information pane's preview provider of a file name, or null.
 * @type {import('vue').InjectionKey<Offer<(fileName: string) => object | null>>}
 */
export const PREVIEW_PROVIDER = Symbol('preview provider');

/**
 * The information pane's preview tab (props entry, count).
 * @type {import('vue').InjectionKey<Offer<object>>}
 */
export const PREVIEW_TAB = Symbol('preview tab');

/**
 * The information pane's plug-in preview tab (props entry, provider, frozenWidth).
 * @type {import('vue').InjectionKey<Offer<object>>}
 */
export const PLUGIN_PREVIEW_TAB = Symbol('plug-in preview tab');

const COMPONENT_KEYS = {
  iconOverride: ICON_OVERRIDE, shellIcon: SHELL_ICON, previewProvider: PREVIEW_PROVIDER, previewTab: PREVIEW_TAB,
  pluginPreviewTab: PLUGIN_PREVIEW_TAB,
};

/** The offers of the components' needs of one page, by the names of COMPONENT_KEYS. */
export function createComponentOffers() {
  return Object.freeze(Object.fromEntries(Object.keys(COMPONENT_KEYS).map((name) => [name, createOffer()])));
}

/** Provides each of `offers` (createComponentOffers) to the calling component's descendants. */
export function provideComponentOffers(offers) {
  for (const [name, key] of Object.entries(COMPONENT_KEYS)) provide(key, offers[name]);
}

/** The offer provided under `key`; where none is provided, one of its own that nothing fills. */
export function injectOffer(key) {
  return inject(key, createOffer, true);
}
