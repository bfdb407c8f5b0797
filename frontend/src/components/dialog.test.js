import { afterEach, describe, expect, it } from 'vitest';
import { createApp, h, nextTick, ref } from 'vue';
import { closeDialogsOnRouteChange, tabStops, useDialog } from './dialog.js';

let apps = [];
afterEach(() => {
  for (const { app, el } of apps) {
    app.unmount();
    el.remove();
  }
  apps = [];
  document.body.innerHTML = '';
});

// A page with an opener button and a dialog that uses the shared rule, as the app's dialogs do.
function page(name) {
  const open = ref(false);
  const el = document.createElement('div');
  document.body.appendChild(el);
  const Dialog = {
    setup() {
      useDialog(() => open.value, () => {
        open.value = false;
      });
      return () => h('div', { role: 'dialog', class: `dialog-${name}` }, [h('input', { class: `field-${name}` })]);
    },
  };
  const app = createApp({
    render: () => [
      h('button', { class: `opener-${name}`, onClick: () => (open.value = true) }, name),
      open.value ? h(Dialog) : null,
    ],
  });
  app.mount(el);
  apps.push({ app, el });
  return { open, opener: el.querySelector(`.opener-${name}`), el };
}

function press(key, target = document.activeElement ?? document.body) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

describe('dialogs', () => {
  it('close on Escape, newest first, and give the focus back to what opened them', async () => {
    const first = page('first');
    const second = page('second');
    first.opener.focus();
    first.opener.click();
    await nextTick();
    document.querySelector('.field-first').focus();
    second.opener.focus();
    second.opener.click();
    await nextTick();
    document.querySelector('.field-second').focus();

    press('Enter');
    await nextTick();
    expect([first.open.value, second.open.value]).toEqual([true, true]);

    press('Escape');
    await nextTick();
    expect([first.open.value, second.open.value]).toEqual([true, false]);
    expect(document.activeElement).toBe(second.opener);

    press('Escape');
    await nextTick();
    expect(first.open.value).toBe(false);
    expect(document.activeElement).toBe(first.opener);
    expect(document.querySelector('[role="dialog"]')).toBeNull();

    // With nothing open, Escape is left alone.
    expect(press('Escape').defaultPrevented).toBe(false);
  });

  it('leave Escape to a control inside that used it already', async () => {
    const one = page('one');
    one.opener.focus();
    one.opener.click();
    await nextTick();
    const field = document.querySelector('.field-one');
    field.addEventListener('keydown', (e) => e.preventDefault(), { once: true });
    press('Escape', field);
    await nextTick();
    expect(one.open.value).toBe(true);
    press('Escape', field);
    await nextTick();
    expect(one.open.value).toBe(false);
  });

  // A dialog as the app's components write one: the ref the helper hands back sits on the role="dialog" element.
  function focusPage(children, { openAt = false } = {}) {
    const open = ref(openAt);
    const el = document.createElement('div');
    document.body.appendChild(el);
    const Dialog = {
      setup() {
        const dialogEl = useDialog(() => open.value, () => {
          open.value = false;
        });
        return () => h('div', { ref: dialogEl, role: 'dialog', 'aria-modal': 'true', class: 'dlg' }, children());
      },
    };
    const app = createApp({
      render: () => [
        h('button', { class: 'before' }, 'before'),
        h('button', { class: 'opener', onClick: () => (open.value = true) }, 'open'),
        open.value ? h(Dialog) : null,
        h('a', { href: '#x', class: 'after' }, 'after'),
      ],
    });
    app.mount(el);
    apps.push({ app, el });
    return { open, opener: el.querySelector('.opener') };
  }

  const tab = (shift = false) => {
    const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, bubbles: true, cancelable: true });
    (document.activeElement ?? document.body).dispatchEvent(event);
    return event;
  };
  const focusedClass = () => document.activeElement?.className ?? '';

  it('take the focus on opening, keep it going round with Tab and Shift+Tab, and give it back on closing', async () => {
    const p = focusPage(() => [
      h('button', { class: 'x' }, '✕'),
      h('input', { class: 'name' }),
      h('button', { class: 'off', disabled: true }, 'off'),
      h('div', { style: 'display:none' }, [h('button', { class: 'hidden' }, 'hidden')]),
      h('span', { tabindex: '-1', class: 'skip' }, 'skip'),
      h('button', { class: 'save' }, 'save'),
    ]);
    p.opener.focus();
    p.opener.click();
    await nextTick();
    await nextTick();
    expect(focusedClass()).toBe('x');

    const forward = [];
    for (let i = 0; i < 4; i += 1) {
      const event = tab();
      expect(event.defaultPrevented).toBe(true);
      forward.push(focusedClass());
    }
    expect(forward).toEqual(['name', 'save', 'x', 'name']);

    const back = [];
    for (let i = 0; i < 4; i += 1) {
      tab(true);
      back.push(focusedClass());
    }
    expect(back).toEqual(['x', 'save', 'name', 'x']);

    // Everything outside is inert while it shows (a window's own controls in the page's top bar among it):
    // a script's focus cannot take the focus out, and Shift+Tab as an engine may send it (a key name of its
    // own, Tab's code) still goes round inside.
    const outside = () => ['.before', '.opener', '.after'].map((c) => document.querySelector(c).closest('[inert]') !== null);
    expect(outside()).toEqual([true, true, true]);
    expect(document.querySelector('.dlg').closest('[inert]')).toBeNull();
    document.querySelector('.before').focus();
    expect(focusedClass()).toBe('x');
    const isoLeftTab = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true, bubbles: true, cancelable: true });
    document.activeElement.dispatchEvent(isoLeftTab);
    expect(isoLeftTab.defaultPrevented).toBe(true);
    expect(focusedClass()).toBe('save');

    press('Escape');
    await nextTick();
    expect(outside()).toEqual([false, false, false]);
    expect(document.activeElement).toBe(p.opener);
    // Closed, Tab is the page's own again.
    expect(tab().defaultPrevented).toBe(false);
  });

  it('bring back inside the focus a script gives to a control drawn on the page after the dialog opened, and wake only what they shut', async () => {
    const app = document.createElement('div');
    app.id = 'app';
    document.body.appendChild(app);
    const late = ref(false);
    const open = ref(false);
    const Dialog = {
      setup() {
        const dialogEl = useDialog(() => open.value, () => (open.value = false));
        return () => h('div', { ref: dialogEl, role: 'dialog', class: 'dlg' }, [h('button', { class: 'inside' }, 'in')]);
      },
    };
    const vm = createApp({
      render: () => [
        h('aside', { inert: '' }, [h('button', 'asleep before')]),
        h('button', { class: 'opener', onClick: () => (open.value = true) }, 'open'),
        late.value ? h('button', { class: 'late' }, 'late') : null,
        open.value ? h(Dialog) : null,
      ],
    });
    vm.mount(app);
    apps.push({ app: vm, el: app });
    document.querySelector('.opener').click();
    await nextTick();
    await nextTick();
    expect(focusedClass()).toBe('inside');
    late.value = true;
    await nextTick();
    document.querySelector('.late').focus();
    expect(focusedClass()).toBe('inside');
    press('Escape');
    await nextTick();
    expect(document.querySelector('.opener').closest('[inert]')).toBeNull();
    // What was inert before the dialog stays so.
    expect(document.querySelector('aside').hasAttribute('inert')).toBe(true);
  });

  it('prefer a control marked data-autofocus, and fall back on the dialog itself when it holds none', async () => {
    const marked = focusPage(() => [h('button', { class: 'x' }, '✕'), h('textarea', { class: 'paste', 'data-autofocus': '' })]);
    marked.opener.focus();
    marked.opener.click();
    await nextTick();
    await nextTick();
    expect(focusedClass()).toBe('paste');
    press('Escape');
    await nextTick();

    const bare = focusPage(() => [h('p', 'nothing to press')]);
    bare.opener.focus();
    bare.opener.click();
    await nextTick();
    await nextTick();
    const dialog = document.querySelector('.dlg');
    expect(document.activeElement).toBe(dialog);
    expect(dialog.getAttribute('tabindex')).toBe('-1');
    tab();
    expect(document.activeElement).toBe(dialog);
    tab(true);
    expect(document.activeElement).toBe(dialog);
  });

  it('leave the focus where a dialog placed it itself, and trap Tab in the newest of two', async () => {
    const first = focusPage(() => [h('input', { class: 'a1' }), h('input', { class: 'a2' })]);
    first.opener.focus();
    first.opener.click();
    await nextTick();
    document.querySelector('.a2').focus();
    await nextTick();
    await nextTick();
    expect(focusedClass()).toBe('a2');

    const second = focusPage(() => [h('input', { class: 'b1' })]);
    second.opener.click();
    await nextTick();
    await nextTick();
    expect(focusedClass()).toBe('b1');
    tab();
    expect(focusedClass()).toBe('b1');
    press('Escape');
    await nextTick();
    tab();
    expect(focusedClass()).toBe('a1');
  });

  it('count a group of radio buttons as one stop, its checked one', () => {
    document.body.innerHTML = `<div id="d"><button class="b">b</button>
      <input type="radio" name="r" value="1"><input type="radio" name="r" value="2" checked><input type="radio" name="r" value="3">
      <input type="radio" name="s" value="1"><input type="radio" name="s" value="2"><input type="hidden" name="h"></div>`;
    const stops = tabStops(document.getElementById('d'));
    expect(stops.map((el) => `${el.name || el.className}${el.value ? `=${el.value}` : ''}`)).toEqual(['b', 'r=2', 's=1']);
  });
});

describe('a route change', () => {
  // The router's two hooks, run as a navigation runs them.
  function fakeRouter() {
    const before = [];
    const after = [];
    return {
      beforeEach: (fn) => before.push(fn),
      afterEach: (fn) => after.push(fn),
      async navigate() {
        before.forEach((fn) => fn());
        await nextTick();
        after.forEach((fn) => fn());
        await nextTick();
        await nextTick();
      },
    };
  }
  const frame = () => {
    const nav = document.createElement('nav');
    nav.className = 'side-nav';
    document.body.appendChild(nav);
    return nav;
  };

  // A dialog drawn while `open` holds, whose exit is `exit`.
  async function shownDialog(exit) {
    const open = ref(true);
    const el = document.createElement('div');
    document.body.appendChild(el);
    const Dialog = {
      setup() {
        const root = useDialog(() => open.value, () => exit(open));
        return () => h('div', { role: 'dialog', ref: root }, [h('input')]);
      },
    };
    const app = createApp({ render: () => (open.value ? h(Dialog) : null) });
    app.mount(el);
    apps.push({ app, el });
    await nextTick();
    await nextTick();
    return { open, el };
  }

  it('closes the open dialogs by their own exits and leaves nothing inert', async () => {
    const nav = frame();
    const router = fakeRouter();
    closeDialogsOnRouteChange(router);
    const { open } = await shownDialog((o) => (o.value = false));
    expect(nav.hasAttribute('inert')).toBe(true);
    await router.navigate();
    expect(open.value).toBe(false);
    expect(nav.hasAttribute('inert')).toBe(false);
  });

  it('wakes the page when a dialog that stayed open is no longer on it (a kept page)', async () => {
    const nav = frame();
    const router = fakeRouter();
    closeDialogsOnRouteChange(router);
    // A dialog whose exit keeps it open (an unseen correction), on a page the route change takes off screen.
    const { open, el } = await shownDialog(() => {});
    expect(nav.hasAttribute('inert')).toBe(true);
    el.remove();
    await router.navigate();
    expect(open.value).toBe(true);
    expect(nav.hasAttribute('inert')).toBe(false);
  });
});
