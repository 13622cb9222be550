// The control library: dragging, wheel, typing and double-click on the page's knobs and
// inputs with the normalised values that reach the plug-in, BYPASS, and the classes the page
// does not use.

import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { closeBrowser, needlesAtRest, normalise, openEditor, nextFrame, pageDelay, waitFor } from './harness.mjs';

const kTimeout = { timeout: 180000 };
const kClose = 1e-9;

function near(actual, expected, tolerance, what) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);
}

async function knobGeometry(page, selector) {
  const box = await page.locator(selector).boundingBox();
  const height = await page.evaluate((s) => parseFloat(getComputedStyle(document.querySelector(s)).height), selector);
  return { x: box.x + box.width / 2, top: box.y, bottom: box.y + box.height, height };
}

// Presses near the bottom of the element and moves the pointer up in even steps.
async function dragUp(page, selector, stepPx, maxTravelPx, { shift = false } = {}) {
  const g = await knobGeometry(page, selector);
  const steps = Math.floor(Math.min(maxTravelPx, g.bottom - g.top - 6) / stepPx);
  const y0 = g.bottom - 3;
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(g.x, y0);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) await page.mouse.move(g.x, y0 - stepPx * i);
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
  await nextFrame(page);
  return { travel: steps * stepPx, height: g.height };
}

function lastSent(plugin, paramIdx) {
  const values = plugin.sentValues(paramIdx);
  return values[values.length - 1];
}

// Types a value into a disabled control's field: nothing may be sent, and the
// field shows the control's value again.
async function typeIntoDisabled(page, plugin, c) {
  await page.evaluate((id) => GetControlById(id).setDisabled(true), c.id);
  const sentBefore = plugin.sentValues(c.idx).length;
  await page.click(c.input);
  await page.keyboard.press('Control+A');
  await page.keyboard.type('-3');
  await page.keyboard.press('Enter');
  await nextFrame(page);
  assert.equal(plugin.sentValues(c.idx).length, sentBefore, `${c.id}: nothing sent while disabled`);
  assert.equal(await page.inputValue(c.input), c.shows, `${c.id}: the field shows the value again`);
  await page.evaluate((id) => GetControlById(id).setDisabled(false), c.id);
}

describe('controls on the page', () => {
  after(closeBrowser);

  test('dragging TRIM: half the range per two heights, a quarter of that with Shift, sub-step moves held back', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle' });
    const { page, plugin } = editor;
    try {
      const cases = [
        { name: 'plain drag in 10-pixel steps', step: 10, shift: false, gearing: 2 },
        { name: 'drag with Shift held', step: 10, shift: true, gearing: 8 },
      ];
      for (const c of cases) {
        await plugin.sendParamValue(1, 0);
        await plugin.drain();
        const { travel, height } = await dragUp(page, '#knob-trim', c.step, 1e9, { shift: c.shift });
        const expected = 0.5 + travel / height * 0.5 / c.gearing;
        // What the knob reached, sent as the companion input shows it: on the 0.1 dB step.
        const shownDb = Math.round((-6 + 12 * expected) * 10) / 10;
        near(lastSent(plugin, 1), (shownDb + 6) / 12, kClose, c.name);
        for (const v of plugin.sentValues(1)) {
          const dB = -6 + 12 * v;
          near(dB, Math.round(dB * 10) / 10, 1e-9, `${c.name}: every value sent lies on the step`);
        }
        const shown = await page.inputValue('#knob-trim-val');
        assert.equal(Number(shown), shownDb, `${c.name}: companion input`);
        assert.equal(await page.evaluate(() => document.querySelector('.captured-control')), null, `${c.name}: released`);
      }

      // Shift held long enough to repeat, then let go: the gearing is back to normal.
      await plugin.sendParamValue(1, 0);
      await plugin.drain();
      await page.keyboard.down('Shift');
      await page.keyboard.down('Shift');
      await page.keyboard.down('Shift');
      await page.keyboard.up('Shift');
      const after = await dragUp(page, '#knob-trim', 10, 1e9);
      const afterDb = Math.round((-6 + 12 * (0.5 + after.travel / after.height * 0.25)) * 10) / 10;
      near(lastSent(plugin, 1), (afterDb + 6) / 12, kClose, 'after a long Shift');

      // One-pixel steps on a knob taller than 120 pixels are each below a quarter of the
      // 0.1 dB step, so the stored value never moves.
      await plugin.sendParamValue(1, 0);
      await plugin.drain();
      const from = plugin.received.length;
      const g = await knobGeometry(page, '#knob-trim');
      assert.ok(g.height > 120, `knob is ${g.height} pixels high`);
      await dragUp(page, '#knob-trim', 1, 100);
      const sent = plugin.received.slice(from).filter((m) => m.msg === 'SPVFUI').map((m) => m.value);
      for (const v of sent) assert.equal(v, 0.5, 'sub-step drags send the unchanged value');
      assert.equal(await page.inputValue('#knob-trim-val'), '0');
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  test('a value from the plug-in passes by the knob being dragged but reaches its twin', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle' });
    const { page, plugin } = editor;
    try {
      await page.evaluate(() => {
        const twin = document.createElement('div');
        twin.id = 'twin-knob';
        twin.style.cssText = 'position:fixed;left:0;top:0;width:40px;height:40px';
        twin.innerHTML = '<div class="rotator"></div>';
        document.body.appendChild(twin);
        AddControl(new iRotatingKnob({ id: 'twin-knob', paramData: { id: 2, min: -6, max: 0, default: -0.1, step: 0.1 } }));
      });
      await plugin.sendParamValue(2, -3);
      await plugin.drain();
      const g = await knobGeometry(page, '#knob-ceiling');
      await page.mouse.move(g.x, g.bottom - 3);
      await page.mouse.down();
      await page.mouse.move(g.x, g.bottom - 33);
      await nextFrame(page);
      const dragged = await page.evaluate(() => GetControlById('knob-ceiling').getValue());
      await plugin.sendParamValue(2, -4.5);
      await plugin.drain();
      const during = await page.evaluate(() => [GetControlById('knob-ceiling').getValue(), GetControlById('twin-knob').getValue()]);
      assert.ok(dragged > 0.5, 'the drag moved the knob');
      assert.equal(during[0], dragged, 'the dragged knob stays under the pointer');
      assert.equal(during[1], 0.25, 'the twin follows the plug-in');
      await page.mouse.move(g.x, g.bottom - 63);
      await page.mouse.up();
      await nextFrame(page);
      const final = await page.evaluate(() => [GetControlById('knob-ceiling').getValue(), GetControlById('twin-knob').getValue()]);
      assert.equal(final[1], final[0], 'dragging one moves both');

      // A wheel notch over CEILING: one message, from the knob under the pointer only.
      await plugin.sendParamValue(2, -0.1);
      await plugin.drain();
      const from = plugin.received.length;
      await page.mouse.move(g.x, (g.top + g.bottom) / 2);
      await page.mouse.wheel(0, 100);
      await nextFrame(page);
      const sent = plugin.received.slice(from).filter((m) => m.msg === 'SPVFUI');
      assert.equal(sent.length, 1);
      assert.equal(sent[0].paramIdx, 2);
      // The plug-in's -0.1 dB arrived as "%f" text; one notch of 100 moves 0.025 of the range.
      near(sent[0].value, Number(normalise(2, -0.1).toFixed(6)) - 0.025, kClose, 'wheel notch');
      near(sent[0].value, normalise(2, -0.25), 1e-6, 'one notch down from -0.1 dB is -0.25 dB');
      assert.equal(await page.evaluate(() => GetControlById('twin-knob').getValue()), sent[0].value);
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  test('typing into the value inputs sets the parameters, limited to their ranges', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle' });
    const { page, plugin } = editor;
    try {
      // 7 dB is above TRIM's range: the parameter goes to its maximum and the input says 6.
      await page.click('#knob-trim-val');
      await page.keyboard.press('Control+A');
      await page.keyboard.type('7');
      await page.keyboard.press('Enter');
      await nextFrame(page);
      assert.equal(lastSent(plugin, 1), 1);
      assert.equal(await page.inputValue('#knob-trim-val'), '6');
      assert.equal(await page.evaluate(() => document.activeElement.id), '', 'Enter takes the focus away');

      await page.click('#knob-trim-val');
      await page.keyboard.press('Control+A');
      await page.keyboard.type('-2.5');
      await page.keyboard.press('Enter');
      await nextFrame(page);
      near(lastSent(plugin, 1), normalise(1, -2.5), kClose, 'typed -2.5 dB');
      await typeIntoDisabled(page, plugin, { id: 'knob-trim', input: '#knob-trim-val', idx: 1, shows: '-2.5' });

      // An emptied input counts as 0: CEILING goes to 0 dB when the input is left.
      await page.fill('#knob-ceiling-val', '');
      await page.click('#meters-container', { position: { x: 5, y: 5 } });
      await nextFrame(page);
      assert.equal(lastSent(plugin, 2), 1);
      assert.equal(await page.inputValue('#knob-ceiling-val'), '0');

      // The target value in the overlay: typed, emptied (0 is nearest to -5), typed again.
      await plugin.sendStatus({ msg: 'target_selection' });
      await plugin.drain();
      await page.click('#knob-target-overlay');
      await page.keyboard.press('Control+A');
      await page.keyboard.type('-20');
      await page.keyboard.press('Enter');
      await nextFrame(page);
      near(lastSent(plugin, 0), normalise(0, -20), kClose, 'typed -20 LUFS');
      await page.fill('#knob-target-overlay', '');
      await page.evaluate(() => document.getElementById('knob-target-overlay').blur());
      await nextFrame(page);
      assert.equal(lastSent(plugin, 0), 1);
      assert.equal(await page.inputValue('#knob-target-overlay'), '-5');

      // A disabled control takes no typed value: nothing is sent, its field shows its value again.
      await typeIntoDisabled(page, plugin, { id: 'knob-target-overlay', input: '#knob-target-overlay', idx: 0, shows: '-5' });
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  test('double-click returns a control to its default and sends it', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle' });
    const { page, plugin } = editor;
    try {
      const cases = [
        { name: 'target value', selector: '#knob-target-overlay', param: 0, away: -20, overlay: true },
        { name: 'TRIM', selector: '#knob-trim', param: 1, away: 4 },
        { name: 'CEILING', selector: '#knob-ceiling', param: 2, away: -3 },
      ];
      for (const c of cases) {
        if (c.overlay) await plugin.sendStatus({ msg: 'target_selection' });
        else await page.evaluate(() => document.getElementById('learning-overlay').classList.add('d-none'));
        await plugin.sendParamValue(c.param, c.away);
        await plugin.drain();
        await page.dblclick(c.selector);
        await nextFrame(page);
        near(lastSent(plugin, c.param), normalise(c.param, [-14, 0, -0.1][c.param]), 1e-12, c.name);
      }
      assert.equal(await page.inputValue('#knob-target-overlay'), '-14');
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  test('+ and - step the target by 0.1 LUFS within -30..-5', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle' });
    const { page, plugin } = editor;
    try {
      await plugin.sendStatus({ msg: 'target_selection' });
      const cases = [
        { name: '+ at -14', from: -14, button: '#btn-target-plus-overlay', sent: -13.9, shows: '-13.9' },
        { name: '- at -14', from: -14, button: '#btn-target-minus-overlay', sent: -14.1, shows: '-14.1' },
        { name: '+ at -5', from: -5, button: '#btn-target-plus-overlay', sent: null, shows: '-5' },
        { name: '- at -30', from: -30, button: '#btn-target-minus-overlay', sent: null, shows: '-30' },
      ];
      for (const c of cases) {
        await plugin.sendParamValue(0, c.from);
        await plugin.drain();
        const before = plugin.sentValues(0).length;
        await page.click(c.button);
        await nextFrame(page);
        const sent = plugin.sentValues(0).slice(before);
        if (c.sent === null) {
          assert.deepEqual(sent, [], `${c.name}: already at the end, nothing to send`);
        } else {
          assert.equal(sent.length, 1, c.name);
          near(sent[0], normalise(0, c.sent), 1e-6, c.name);
        }
        assert.equal(await page.inputValue('#knob-target-overlay'), c.shows, c.name);
      }
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  test('BYPASS toggles the parameter; the grey follows the bypassed state the plug-in reports', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle' });
    const { page, plugin } = editor;
    try {
      const state = () => page.evaluate(() => [
        document.getElementById('btn-bypass').classList.contains('on'),
        document.body.classList.contains('bypass-on'),
      ]);
      await page.click('#btn-bypass');
      // The plug-in reports the bypass its parameter caused; the page greys itself then.
      await waitFor(async () => plugin.sentValues(3).length >= 1 && (await state())[1], 'BYPASS on');
      assert.deepEqual(plugin.sentValues(3), [1]);
      assert.deepEqual(await state(), [true, true]);
      // The grey fades in over one second.
      const grey = () => page.evaluate(() => getComputedStyle(document.querySelector('#main-container .row')).filter);
      await waitFor(async () => (await grey()) === 'grayscale(1)', 'the full grey');
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('btn-bypass')).filter), 'none');
      await page.click('#btn-bypass');
      await waitFor(async () => plugin.sentValues(3).length >= 2 && !(await state())[1], 'BYPASS off');
      assert.deepEqual(plugin.sentValues(3), [1, 0]);
      assert.deepEqual(await state(), [false, false]);

      // A value from the plug-in moves the button; the grey waits for the bypassed state.
      await plugin.sendParamValue(3, 1);
      await plugin.drain();
      await pageDelay(page, 30);
      assert.deepEqual(await state(), [true, false]);
      assert.deepEqual(plugin.sentValues(3), [1, 0], 'nothing echoed');
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  test('the host\'s bypass and a restore grey the page without lighting BYPASS, in every order', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle' });
    const { page, plugin } = editor;
    try {
      const state = async () => {
        await plugin.drain();
        await pageDelay(page, 30);
        return page.evaluate(() => ({
          lamp: document.getElementById('btn-bypass').classList.contains('on'),
          grey: document.body.classList.contains('bypass-on'),
        }));
      };
      const clickBypass = async () => {
        const before = plugin.sentValues(3).length;
        await page.click('#btn-bypass');
        await waitFor(() => plugin.sentValues(3).length > before, 'the click to reach the plug-in');
      };
      // Each step, then what the page shows: BYPASS's own switch, and grey while either is on.
      const steps = [
        ['host bypass on', () => plugin.setHostBypass(true), { lamp: false, grey: true }],
        ['BYPASS on', clickBypass, { lamp: true, grey: true }],
        ['host bypass off', () => plugin.setHostBypass(false), { lamp: true, grey: true }],
        ['BYPASS off', clickBypass, { lamp: false, grey: false }],
        ['BYPASS on', clickBypass, { lamp: true, grey: true }],
        ['host bypass on', () => plugin.setHostBypass(true), { lamp: true, grey: true }],
        ['BYPASS off', clickBypass, { lamp: false, grey: true }],
        ['host bypass off', () => plugin.setHostBypass(false), { lamp: false, grey: false }],
        ['restore: Bypass on, host off', () => plugin.restore({ bypass: true, hostBypass: false }), { lamp: true, grey: true }],
        ['restore: Bypass off, host on', () => plugin.restore({ bypass: false, hostBypass: true }), { lamp: false, grey: true }],
        ['restore: both off', () => plugin.restore({ bypass: false, hostBypass: false }), { lamp: false, grey: false }],
      ];
      for (const [what, act, expected] of steps) {
        await act();
        assert.deepEqual(await state(), expected, what);
      }
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  test('an editor opened while the host bypasses shows the grey from its first report', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle', hostBypass: true });
    const { page } = editor;
    try {
      assert.deepEqual(await page.evaluate(() => [
        document.getElementById('btn-bypass').classList.contains('on'),
        document.body.classList.contains('bypass-on'),
      ]), [false, true]);
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  test('display types map normalised values to parameter units and back', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle' });
    try {
      const rows = await editor.page.evaluate(() => {
        const el = document.createElement('div');
        el.id = 'display-type-probe';
        document.body.appendChild(el);
        const out = [];
        for (let type = 0; type <= 6; type++) {
          const c = new iControl({ id: el.id, paramData: { id: 9, min: 20, max: 20000, default: 1000, step: 1, displayType: type } });
          for (const v of [0, 0.25, 0.5, 1]) {
            const x = c.fromNormalized(v);
            out.push({ type, v, x: x === undefined ? null : x, back: x === undefined ? null : c.toNormalized(x) });
          }
        }
        return out;
      });
      const min = 20;
      const max = 20000;
      const reference = {
        0: (v) => min + (max - min) * v,
        1: (v) => Math.exp(Math.log(min) + v * Math.log(max / min)),
        2: () => null,
        3: (v) => min + Math.sqrt(v) * (max - min),
        4: (v) => min + v * v * (max - min),
        5: (v) => min + Math.pow(v, 0.3) * (max - min),
        6: (v) => min + v * v * v * (max - min),
      };
      for (const r of rows) {
        const expected = reference[r.type](r.v);
        if (expected === null) {
          assert.equal(r.x, null, `type ${r.type} has no value`);
          continue;
        }
        near(r.x, expected, 1e-9 * max, `type ${r.type} at ${r.v}`);
      }
      // Every type that gives a value returns to where it started.
      for (const r of rows.filter((x) => x.type !== 2)) {
        near(r.back, r.v, 1e-9, `type ${r.type} round trip at ${r.v}`);
      }
    } finally {
      await editor.close();
    }
  });

  test('the classes the page does not use: button, select, radio, text, fader and meters', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle' });
    const { page, plugin } = editor;
    try {
      await page.evaluate(() => {
        const box = document.createElement('div');
        box.id = 'fixture';
        box.style.cssText = 'position:fixed;left:10px;top:10px;width:300px;z-index:200000;background:#fff';
        box.innerHTML = `
          <button id="fx-button">b</button>
          <select id="fx-select"><option value="0">0</option><option value="1">1</option><option value="2">2</option><option value="3">3</option></select>
          <input type="radio" name="fx-radio" id="fx-radio-0" value="0"><input type="radio" name="fx-radio" id="fx-radio-1" value="1"><input type="radio" name="fx-radio" id="fx-radio-2" value="2">
          <input id="fx-text" type="text">
          <div id="fx-fader" style="position:relative;width:30px;height:100px"><div class="cursor" style="position:absolute;bottom:0;width:30px;height:12px"></div></div>
          <div id="fx-segments">${[-60, -48, -36, -24, -12, 0].map((v) => `<span data-value="${v}"></span>`).join('')}</div>
          <div id="fx-vu" style="width:200px;height:110px"></div>`;
        document.body.appendChild(box);
        const p = (id, max) => ({ id, min: 0, max, default: 0, step: 1 });
        AddControl(new iButton({ id: 'fx-button', paramData: p(10, 1) }));
        AddControl(new iSelect({ id: 'fx-select', paramData: p(11, 3) }));
        AddControl(new iRadio({ id: 'fx-radio-0', paramData: p(12, 2) }));
        AddControl(new iText({ id: 'fx-text', paramData: p(13, 3) }));
        AddControl(new iVerticalFader({ id: 'fx-fader', paramData: { id: 14, min: 0, max: 1, default: 0, step: 0.01 } }));
        AddControl(new iSegmentMeter({ id: 'fx-segments', minVal: '-60', maxVal: '0', decayTime: '0', messageId: '1100' }));
        AddControl(new iNeedleVUMeter({ id: 'fx-vu', messageId: '1101' }));
      });

      await page.click('#fx-button');
      assert.deepEqual(plugin.sentValues(10), [1, 0], 'a button sends 1, then 0');

      await page.selectOption('#fx-select', '2');
      near(lastSent(plugin, 11), 2 / 3, kClose, 'select');
      await page.evaluate(() => GetControlById('fx-select').setValue(1 / 3));
      assert.equal(await page.inputValue('#fx-select'), '1');

      await page.click('#fx-radio-2');
      assert.equal(lastSent(plugin, 12), 1, 'radio');
      await page.evaluate(() => GetControlById('fx-radio-0').setValue(0.5));
      assert.deepEqual(await page.evaluate(() => [0, 1, 2].map((i) => document.getElementById('fx-radio-' + i).checked)), [false, true, false]);

      await page.fill('#fx-text', '1.5');
      // The change reaches the stand-in through the page's message queue.
      await waitFor(() => lastSent(plugin, 13) !== undefined, 'the text value');
      near(lastSent(plugin, 13), 0.5, kClose, 'text');

      // A fader covers its whole range in one height of drag (gearing 0.5).
      const box = await page.locator('#fx-fader').boundingBox();
      await page.mouse.move(box.x + 15, box.y + 95);
      await page.mouse.down();
      for (let i = 1; i <= 5; i++) await page.mouse.move(box.x + 15, box.y + 95 - 10 * i);
      await page.mouse.up();
      await nextFrame(page);
      near(lastSent(plugin, 14), 0.5, kClose, 'fader');
      assert.equal(await page.evaluate(() => document.querySelector('#fx-fader .cursor').style.transform), `translateY(${-0.5 * 88}px)`);

      // Meters show what the plug-in sends under their tags, and send nothing.
      const sentBefore = plugin.received.length;
      await plugin.sendControlValue(1100, -30.5);
      await plugin.sendControlValue(1101, 0);
      await plugin.drain();
      await nextFrame(page);
      const lit = await page.evaluate(() => [...document.querySelectorAll('#fx-segments span')].map((s) => s.classList.contains('meter-on')));
      assert.deepEqual(lit, [true, true, true, false, false, false], 'segments from the zero level up to -31');
      await needlesAtRest(page);
      const vu = await page.evaluate(() => ({
        svg: !!document.getElementById('fx-vu-svg'),
        ticks: document.querySelectorAll('#fx-vu .tick').length,
        alerts: document.querySelectorAll('#fx-vu .tick-alert').length,
        transform: document.querySelector('#fx-vu .needle').getAttribute('transform'),
      }));
      assert.equal(vu.svg, true);
      assert.equal(vu.ticks, 8);
      assert.equal(vu.alerts, 3, 'ticks above 0 are red');
      const angle = Number(/rotate\(([-\d.e]+)/.exec(vu.transform)[1]);
      const x0 = 400 / 1.5; // position of 0 on the logarithmic scale
      near(angle, Math.asin((x0 - 200) / 200) * 180 / Math.PI, 0.5, 'needle at 0');
      assert.equal(plugin.received.length, sentBefore, 'meters send nothing');
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });
});
