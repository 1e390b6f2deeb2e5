import { describe, expect, it } from 'vitest';
import { createSSRApp, defineComponent, effectScope, h, markRaw } from 'vue';
import { renderToString } from 'vue/server-renderer';
import { createOffer } from './offer.js';
import { createComponentOffers, provideComponentOffers } from './pageNeeds.js';
import EntryIcon from '../views/EntryIcon.vue';

describe('offers', () => {
  it('a newer offer covers an older one until it ends, in any order of ending', () => {
    const focusSearch = createOffer();
    expect(focusSearch.current()).toBe(null);
    const first = () => 'first';
    const second = () => 'second';
    const endFirst = focusSearch.offer(first);
    const endSecond = focusSearch.offer(second);
    expect(focusSearch.current()).toBe(second);
    endFirst();
    expect(focusSearch.current()).toBe(second);
    const endThird = focusSearch.offer(first);
    endSecond();
    endSecond(); // a second end changes nothing
    expect(focusSearch.current()).toBe(first);
    endThird();
    expect(focusSearch.current()).toBe(null);
  });

  it('an offer made in a scope ends with the scope', () => {
    const overlayOpen = createOffer();
    const scope = effectScope();
    const open = () => 'open';
    const end = scope.run(() => overlayOpen.offer(open));
    expect(overlayOpen.current()).toBe(open);
    scope.stop();
    expect(overlayOpen.current()).toBe(null);
    end(); // the scope's end already took it
    expect(overlayOpen.current()).toBe(null);
  });
});

describe('the offers of a page\'s components', () => {
  const Shell = markRaw(defineComponent({ props: ['name'], setup: (props) => () => h('i', { class: 'shell' }, props.name) }));
  const icon = () => h(EntryIcon, { path: 'C:\\d\\a.txt', name: 'a.txt' });
  const page = (offers) => createSSRApp(defineComponent({
    setup() {
      provideComponentOffers(offers);
      return icon;
    },
  }));

  it('a component draws what its page offers, and its built-in symbol while nothing is offered', async () => {
    const offers = createComponentOffers();
    expect(await renderToString(page(offers))).not.toMatch(/shell|data:image\/png/);
    const endShell = offers.shellIcon.offer(Shell);
    expect(await renderToString(page(offers))).toMatch(/<i class="shell"[^>]*>a.txt<\/i>/);
    const endOverride = offers.iconOverride.offer((path, name) => (name === 'a.txt' ? 'data:image/png;base64,AA' : ''));
    const both = await renderToString(page(offers));
    expect(both).toContain('src="data:image/png;base64,AA"');
    expect(both).not.toContain('shell');
    // Where no page provides them, another page's offers are not seen.
    expect(await renderToString(createSSRApp({ render: icon }))).not.toMatch(/shell|data:image\/png/);
    endOverride();
    endShell();
    expect(await renderToString(page(offers))).not.toMatch(/shell|data:image\/png/);
  });
});
