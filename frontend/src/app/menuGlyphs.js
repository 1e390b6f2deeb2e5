// Symbols of the context menu that the frame's icon set does not have (24 px grid, stroked).
export const MENU_GLYPHS = {
  undo: 'M9 14 4 9l5-5M4 9h11a5 5 0 0 1 0 10h-3',
  clipboard: 'M9 4h6v3H9zM9 5H6v15h12V5h-3',
  thumbtack: 'M9 3h6l-1 6 3 3H7l3-3zM12 12v9',
  thirdparty: 'M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM16.5 13v7M13 16.5h7',
  path: 'M4 7h5l2 2h9v10H4zM8 14h8',
  mapdrive: 'M4 14h16v5H4zM7 16.5h.01M12 4v7M9 8l3 3 3-3',
  rebuildIcons: 'M4 4h7v7H4zM20 14a6 6 0 1 1-2-4.5M20 6v4h-4',
  props: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 11v6M12 7.5h.01',
  shield: 'M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z',
  copyToPane: 'M3 4h8v16H3zM13 4h8v16h-8zM6 12h11M14 9l3 3-3 3',
  moveToPane: 'M3 4h8v16H3zM13 4h8v16h-8zM7 12h10M14 9l3 3-3 3M7 9v6',
  recycle: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13',
  purge: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11l4 5M14 11l-4 5',
  dirIcon: 'M3 6h6l2 2h10v11H3zM12 11l1.2 2.4 2.6.4-1.9 1.8.5 2.6-2.4-1.3-2.4 1.3.5-2.6-1.9-1.8 2.6-.4z',
  locate: 'M12 21s-6-5.5-6-11a6 6 0 0 1 12 0c0 5.5-6 11-6 11zM12 8a2 2 0 1 0 0 4 2 2 0 0 0 0-4z',
};
