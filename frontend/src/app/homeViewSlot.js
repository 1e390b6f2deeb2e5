// The sidebar and home view components, once they are on the page.
const sidebar = import.meta.glob('../sidebar/Sidebar.vue', { eager: true });
const home = import.meta.glob('../sidebar/HomeView.vue', { eager: true });

export const SidebarComponent = Object.values(sidebar)[0]?.default ?? null;
export const HomeViewComponent = Object.values(home)[0]?.default ?? null;
