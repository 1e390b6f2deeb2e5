import { describe, expect, it } from 'vitest';
import { effectScope } from 'vue';
import { bindLate, lateBound } from './lateBound.js';

describe('late-bound parts', () => {
  it('a newer binding covers an older one until it ends, in any order of ending', () => {
    expect(lateBound('focusSearch')).toBe(null);
    const first = () => 'first';
    const second = () => 'second';
    const endFirst = bindLate('focusSearch', first);
    const endSecond = bindLate('focusSearch', second);
    expect(lateBound('focusSearch')).toBe(second);
    endFirst();
    expect(lateBound('focusSearch')).toBe(second);
    const endThird = bindLate('focusSearch', first);
    endSecond();
    endSecond(); // a second end changes nothing
    expect(lateBound('focusSearch')).toBe(first);
    endThird();
    expect(lateBound('focusSearch')).toBe(null);
  });

  it('a binding made in a scope ends with the scope', () => {
    const scope = effectScope();
    const open = () => 'open';
    const end = scope.run(() => bindLate('overlayOpen', open));
    expect(lateBound('overlayOpen')).toBe(open);
    scope.stop();
    expect(lateBound('overlayOpen')).toBe(null);
    end(); // the scope's end already took it
    expect(lateBound('overlayOpen')).toBe(null);
  });

  it('refuses a name it does not know', () => {
    expect(() => bindLate('openContextMenu', () => {})).toThrow('unknown late-bound name openContextMenu');
    expect(lateBound('openContextMenu')).toBe(null);
  });
});
