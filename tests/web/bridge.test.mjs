// The page bridge: the ready handshake (which the plug-in runs twice per load), the queues
// before setup, and the host context menu.

import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { closeBrowser, normalise, openEditor, nextFrame } from './harness.mjs';

const kTimeout = { timeout: 180000 };

describe('page bridge', () => {
  after(closeBrowser);

  test('the handshake runs twice over: controls built once, values shown, nothing echoed, no errors', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle' });
    const { page, plugin } = editor;
    try {
      assert.equal(plugin.handshakes, 2, 'the page and the host load listener each report ready once');
      assert.equal(plugin.received.filter((m) => m.msg === 'JSREADY').length, 2);
      const facts = await page.evaluate(() => ({
        controls: controls.map((c) => [c.constructor.name, c.getDomElement().id, c.getParamIdx()]),
        setupEvents: window.__controlSetupCount,
        parameters: parameters.length,
        setupReady,
        trim: document.getElementById('knob-trim-val').value,
        ceiling: document.getElementById('knob-ceiling-val').value,
        target: document.getElementById('knob-target-overlay').value,
        trimAngle: document.querySelector('#knob-trim .rotator').style.transform,
        bypassOn: document.getElementById('btn-bypass').classList.contains('on'),
        version: document.querySelector('[data-plug-info="version"]').textContent,
        compatMode: document.compatMode,
      }));
      assert.deepEqual(facts.controls, [
        ['iDraggableInput', 'knob-target-overlay', 0],
        ['iRotatingKnob', 'knob-trim', 1],
        ['iRotatingKnob', 'knob-ceiling', 2],
        ['iSwitch', 'btn-bypass', 3],
      ]);
      assert.equal(facts.setupEvents, 1, 'ControlSetup is raised once per load');
      assert.equal(facts.parameters, 8, 'each parameter list appends its descriptors again');
      assert.equal(facts.setupReady, true);
      assert.equal(facts.trim, '0');
      assert.equal(facts.ceiling, '-0.1');
      assert.equal(facts.target, '-14');
      assert.equal(facts.trimAngle, 'rotate(0deg)');
      assert.equal(facts.bypassOn, false);
      assert.equal(facts.version, '1.0.1');
      assert.equal(facts.compatMode, 'BackCompat', 'the document frame lays the page out in quirks mode');
      assert.equal(plugin.received.filter((m) => m.msg === 'SPVFUI').length, 0, 'values from the plug-in are not sent back');
      assert.deepEqual(plugin.scriptErrors, []);
      assert.deepEqual(editor.problems, []);
      assert.deepEqual(editor.outsideRequests, [], 'the page loads nothing from outside');
    } finally {
      await editor.close();
    }
  });

  test('calls that arrive before the parameter list are replayed after it, values first', kTimeout, async () => {
    const editor = await openEditor({ autoHandshake: false });
    const { page, plugin } = editor;
    try {
      await page.evaluate(() => {
        window.__order = [];
        window.addEventListener('ControlChange', (e) => {
          window.__order.push(['ControlChange', e.detail.tag, controls[1].getValue()]);
        });
        window.addEventListener('ArbitraryMessage', (e) => window.__order.push(['ArbitraryMessage', e.detail.tag]));
      });
      await plugin.sendControlValue(1001, -20);
      await plugin.sendPluginInfo();
      await plugin.sendParamValue(1, 3); // arrives last of the three, applied first
      assert.deepEqual(await page.evaluate(() => window.__order), [], 'nothing happens before setup');
      await plugin.sendParamList();
      await plugin.drain();
      const order = await page.evaluate(() => window.__order);
      assert.deepEqual(order, [
        ['ControlChange', 1001, normalise(1, 3)],
        ['ArbitraryMessage', -2],
        ['ArbitraryMessage', -1],
      ]);
      assert.equal(await page.textContent('#meter-mom-lufs'), '-20.0');
      assert.equal(await page.inputValue('#knob-trim-val'), '3');

      // A second list builds nothing new.
      await plugin.sendParamList();
      await plugin.drain();
      assert.equal(await page.evaluate(() => controls.length), 4);
      assert.equal(await page.evaluate(() => window.__controlSetupCount), 1);
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  test('a parameter list without its params array stops with an error and leaves the page waiting', kTimeout, async () => {
    const editor = await openEditor({ autoHandshake: false });
    const { page, plugin } = editor;
    try {
      await plugin.sendArbitrary(-1, '{"id":"params"}');
      await plugin.drain();
      assert.equal(plugin.scriptErrors.length, 1);
      assert.equal(await page.evaluate(() => setupReady), false);
      // A payload that is not JSON still raises its event (queued until setup).
      await plugin.evaluate('SAMFD(5, 4, "%%%")');
      await plugin.drain();
      assert.equal(await page.evaluate(() => eventQueue.length), 1);
    } finally {
      await editor.close();
    }
  });

  test('a single descriptor by SCMFD builds the controls without ending the wait; other control messages wait', kTimeout, async () => {
    const editor = await openEditor({ autoHandshake: false });
    const { page, plugin } = editor;
    try {
      const descriptor = Buffer.from(JSON.stringify({ id: 1, min: -6, max: 6, default: 0, step: 0.1, displayType: 0, label: 'dB' })).toString('base64');
      await plugin.evaluate(`SCMFD(7, 3, 4, "${Buffer.from('abc').toString('base64')}")`);
      await plugin.evaluate(`SCMFD(-1, -1, ${descriptor.length + 1}, "${descriptor}")`);
      await plugin.drain();
      assert.deepEqual(await page.evaluate(() => [controls.length, parameters.length, setupReady, scmfQueue.length]), [4, 1, false, 1]);
      assert.equal(await page.inputValue('#knob-trim-val'), '0');
      await plugin.sendParamList();
      await plugin.drain();
      assert.deepEqual(await page.evaluate(() => [controls.length, parameters.length, setupReady, scmfQueue.length]), [4, 5, true, 0]);
      assert.deepEqual(plugin.scriptErrors, []);
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  test('without ResizeObserver in the web view, a polling replacement reports size changes', kTimeout, async () => {
    const editor = await openEditor({
      state: 'idle',
      beforeLoad: (page) => page.addInitScript(() => { delete window.ResizeObserver; }),
    });
    const { page } = editor;
    try {
      const reports = await page.evaluate(() => new Promise((resolve) => {
        const el = document.createElement('div');
        el.style.cssText = 'width:10px;height:10px';
        document.body.appendChild(el);
        const seen = [];
        const observer = new ResizeObserver((entries) => {
          entries.forEach((e) => seen.push([e.contentRect.width, e.contentRect.height]));
          if (seen.length === 2) {
            observer.disconnect();
            resolve(seen);
          }
        });
        observer.observe(el);
        observer.observe(el);
        setTimeout(() => { el.style.width = '30px'; }, 50);
      }));
      assert.deepEqual(reports, [[10, 10], [30, 10]], 'reported once at observe, then on the change');
      assert.equal(await page.inputValue('#knob-ceiling-val'), '-0.1');
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  const contextMenuCases = [
    { name: 'TRIM knob', selector: '#knob-trim', expect: 1 },
    { name: 'TRIM caption', selector: '#knob-trim .knob-caption', expect: 1 },
    { name: 'CEILING knob', selector: '#knob-ceiling', expect: 2 },
    { name: 'BYPASS', selector: '#btn-bypass', expect: 3 },
    { name: 'target value in the overlay', selector: '#knob-target-overlay', expect: 0, overlay: true },
    { name: 'meter read-out', selector: '#meter-mom-lufs', expect: null },
    { name: 'companion input', selector: '#knob-trim-val', expect: null },
    { name: 'mark on the bound element', selector: '#knob-trim', mark: '#knob-trim', expect: null },
    { name: 'mark between target and bound element', selector: '#knob-trim', mark: '#knob-trim .rotator', expect: null },
    { name: 'mark on an ancestor of the bound element', selector: '#knob-trim', mark: '.knob-group', expect: 1 },
  ];

  test('a right-click asks the host for its parameter menu only over bound elements', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle' });
    const { page, plugin } = editor;
    try {
      await page.evaluate(() => {
        window.__menuPrevented = [];
        window.addEventListener('contextmenu', (e) => window.__menuPrevented.push(e.defaultPrevented));
      });
      for (const c of contextMenuCases) {
        await page.evaluate(([mark, overlay]) => {
          document.querySelectorAll('[data-vst3-contextmenu]').forEach((el) => el.removeAttribute('data-vst3-contextmenu'));
          if (mark) document.querySelector(mark).setAttribute('data-vst3-contextmenu', '0');
          document.getElementById('learning-overlay').classList.toggle('d-none', !overlay);
          document.getElementById('target-selection-container').classList.toggle('d-none', !overlay);
        }, [c.mark || null, !!c.overlay]);
        const before = plugin.contextMenus.length;
        const box = await page.locator(c.selector).first().boundingBox();
        const x = Math.round(box.x + box.width / 2);
        const y = Math.round(box.y + box.height / 2);
        await page.mouse.click(x, y, { button: 'right' });
        await nextFrame(page);
        const prevented = await page.evaluate(() => window.__menuPrevented.pop());
        if (c.expect === null) {
          assert.equal(plugin.contextMenus.length, before, `${c.name}: no message`);
          assert.equal(prevented, false, `${c.name}: the browser's menu is left alone`);
        } else {
          assert.equal(plugin.contextMenus.length, before + 1, `${c.name}: one message`);
          const m = plugin.contextMenus[plugin.contextMenus.length - 1];
          assert.deepEqual(m, { msg: 'CTXMFUI', paramIdx: c.expect, x, y, dpr: 1, ctrlTag: -1 }, c.name);
          assert.equal(prevented, true, `${c.name}: the browser's menu is suppressed`);
        }
      }
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  test('without a host the page shows its markup and sends nothing', kTimeout, async () => {
    const editor = await openEditor({
      autoHandshake: false,
      beforeLoad: (page) => page.addInitScript(() => { delete window.IPlugSendMsg; }),
    });
    try {
      await editor.page.waitForTimeout(200);
      assert.equal(editor.plugin.received.length, 0);
      assert.equal(await editor.page.isVisible('#knob-trim'), true);
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });
});
