// The application script: read-outs, the analysis overlay through a whole workflow, colour
// modes, the resize handle, the about box and the preset lists with names from outside.

import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { closeBrowser, openEditor, nextFrame, pageDelay, waitFor } from './harness.mjs';

const kTimeout = { timeout: 180000 };

async function overlayView(page) {
  return page.evaluate(() => {
    const shown = (id) => {
      const el = document.getElementById(id);
      return !!el && !el.classList.contains('d-none');
    };
    return {
      overlay: shown('learning-overlay'),
      status: document.getElementById('learning-status').textContent,
      percent: shown('learning-progress') ? document.getElementById('learning-progress').textContent : null,
      bar: shown('learning-progress-container') ? document.getElementById('learning-progress-fill').style.width : null,
      analysis: shown('analysis-container')
        ? [document.getElementById('step1-val').textContent, document.getElementById('step1-bar').style.width,
          document.getElementById('step2-val').textContent, document.getElementById('step2-bar').style.width]
        : null,
      target: shown('target-selection-container'),
      apply: shown('learning-confirm-btn'),
    };
  });
}

describe('application script', () => {
  after(closeBrowser);

  test('meter read-outs show their tags with one decimal; other tags change nothing', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle' });
    const { page, plugin } = editor;
    try {
      const cases = [
        { tag: 1001, value: -23.46, id: 'meter-mom-lufs', shows: '-23.5' },
        { tag: 1002, value: -120, id: 'meter-short-lufs', shows: '-120.0' },
        { tag: 1003, value: -70, id: 'meter-int-lufs', shows: '-70.0' },
        { tag: 1001, value: -9.04, id: 'meter-mom-lufs', shows: '-9.0' },
      ];
      for (const c of cases) {
        await plugin.sendControlValue(c.tag, c.value);
        await plugin.drain();
        assert.equal(await page.textContent('#' + c.id), c.shows, `tag ${c.tag} value ${c.value}`);
      }
      const before = await page.evaluate(() => ['meter-mom-lufs', 'meter-short-lufs', 'meter-int-lufs'].map((id) => document.getElementById(id).textContent));
      await plugin.sendControlValue(108, 4.5);
      await plugin.sendControlValue(95, 1);
      await plugin.drain();
      assert.deepEqual(await page.evaluate(() => ['meter-mom-lufs', 'meter-short-lufs', 'meter-int-lufs'].map((id) => document.getElementById(id).textContent)), before);

      await page.click('#btn-reset-meter');
      assert.equal(plugin.meterResets, 1);
      assert.deepEqual(plugin.commandsWithTag(1004).map((c) => c.text), ['1']);
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  test('repeated meters and status change nothing in the document; reduced motion holds the endless decoration still', kTimeout, async () => {
    for (const reducedMotion of ['no-preference', 'reduce']) {
      const editor = await openEditor({ state: 'idle', reducedMotion });
      const { page, plugin } = editor;
      try {
        const record = JSON.stringify({ msg: 'Recording...', pct: 42.5 });
        const sendAll = async () => {
          for (const tag of [1001, 1002, 1003]) await plugin.sendControlValue(tag, -23.25);
          await plugin.sendArbitrary(-901, record);
          await plugin.drain();
        };
        await sendAll();
        await page.evaluate(() => {
          window.mutations = 0;
          new MutationObserver((list) => { window.mutations += list.length; })
            .observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
        });
        await sendAll();
        await sendAll();
        await nextFrame(page);
        assert.equal(await page.evaluate(() => window.mutations), 0, reducedMotion);
        assert.equal(await page.textContent('#meter-mom-lufs'), '-23.3');
        assert.equal(await page.evaluate(() => document.getElementById('learning-progress-fill').style.width), '42.5%');

        const looks = await page.evaluate(() => ({
          blobs: [...document.querySelectorAll('.hero-blob')].map((el) => getComputedStyle(el).animationName),
          text: getComputedStyle(document.querySelector('.learning-audio-text')).animationName,
          fill: getComputedStyle(document.getElementById('learning-progress-fill')).transitionProperty,
        }));
        const still = reducedMotion === 'reduce';
        assert.deepEqual(looks.blobs, still ? ['none', 'none'] : ['heroFloat', 'heroFloat'], reducedMotion);
        assert.equal(looks.text, still ? 'none' : 'learningGradient', reducedMotion);
        assert.equal(looks.fill, still ? 'none' : 'width', reducedMotion);
        assert.deepEqual(editor.problems, []);
      } finally {
        await editor.close();
      }
    }
  });

  test('an editor opened on a pending choice keeps showing it', kTimeout, async () => {
    for (const c of [{ state: 'target_selection', target: true, apply: false },
      { state: 'confirm', target: false, apply: true }]) {
      const editor = await openEditor({ state: c.state });
      const { page, plugin } = editor;
      try {
        await plugin.tick();
        await plugin.drain();
        // Past the 400 ms after which a "done" would have hidden the overlay, and
        // the 800 ms after which APPLY appears.
        await pageDelay(page, 1000);
        const view = await overlayView(page);
        assert.equal(view.overlay, true, `${c.state}: the overlay was hidden`);
        assert.equal(view.target, c.target, c.state);
        assert.equal(view.apply, c.apply, c.state);
      } finally {
        await editor.close();
      }
    }
  });

  test('every overlay state, and a double click on CONTINUE or APPLY advances the workflow once', kTimeout, async () => {
    const editor = await openEditor({ state: 'recording' });
    const { page, plugin } = editor;
    try {
      // The first opening while recording shows the progress at once, no "done".
      plugin.recordPos = 220500;
      await plugin.tick();
      await plugin.drain();
      assert.deepEqual(await overlayView(page), {
        overlay: true, status: 'Recording...', percent: '50%', bar: '50%', analysis: null, target: false, apply: false,
      });

      const pctCases = [
        { record: { msg: 'Recording...', pct: 150 }, percent: '100%', bar: '100%' },
        { record: { msg: 'Recording...', pct: 33.3 }, percent: '33%', bar: '33.3%' },
        { record: { msg: 'Recording...' }, percent: '33%', bar: '33.3%' },
        { record: { msg: 'Waiting for audio', pct: -5 }, percent: '0%', bar: '0%' },
      ];
      for (const c of pctCases) {
        await plugin.sendStatus(c.record);
        await plugin.drain();
        const view = await overlayView(page);
        assert.equal(view.status, c.record.msg, JSON.stringify(c.record));
        assert.equal(view.percent, c.percent, JSON.stringify(c.record));
        assert.equal(view.bar, c.bar, JSON.stringify(c.record));
      }

      const advances = () => plugin.commandsWithTag(-900).length;

      // Target selection. Pressed twice in a row, and once more after a late record has shown
      // the selection again: the plug-in hears one "1".
      plugin.setState('target_selection');
      await plugin.tick();
      await plugin.drain();
      assert.deepEqual(await overlayView(page), {
        overlay: true, status: 'Set LUFS Target', percent: null, bar: null, analysis: null, target: true, apply: false,
      });
      await page.evaluate(() => {
        const b = document.getElementById('learning-continue-btn');
        b.click();
        b.click();
      });
      assert.equal(await page.textContent('#learning-status'), 'Analyzing...');
      assert.equal((await overlayView(page)).target, false);
      await plugin.sendStatus({ msg: 'target_selection' }); // already on its way when the click arrived
      await plugin.drain();
      await page.click('#learning-continue-btn');
      await waitFor(() => advances() >= 1, 'CONTINUE');
      await pageDelay(page, 50);
      assert.equal(advances(), 1, 'one "1" for CONTINUE');
      assert.equal(plugin.state, 'running');

      // Analysing: the two convergence bars.
      plugin.thrustConv = 0.456;
      plugin.limiterConv = 0.2;
      await plugin.tick();
      await plugin.drain();
      let view = await overlayView(page);
      assert.equal(view.status, 'Analyzing...');
      assert.deepEqual(view.analysis, ['46%', '46%', '20%', '20%']);
      assert.equal(view.target, false);
      assert.equal(view.percent, null);
      await plugin.sendStatus({ msg: 'Analyzing...', thrust_conv: 0.994 });
      await plugin.drain();
      assert.deepEqual((await overlayView(page)).analysis, ['99%', '99%', '0%', '0%'], 'a missing value counts as 0');

      // Confirm: APPLY appears 800 ms after the first record.
      plugin.setState('confirm');
      await plugin.tick();
      await plugin.drain();
      view = await overlayView(page);
      assert.equal(view.status, 'Analysis Complete');
      assert.deepEqual(view.analysis, ['100%', '100%', '100%', '100%']);
      assert.equal(view.apply, false, 'not before 800 ms');
      await waitFor(async () => (await overlayView(page)).apply, 'APPLY');
      view = await overlayView(page);
      assert.equal(view.percent, null);
      assert.equal(view.analysis, null);
      await page.evaluate(() => {
        const b = document.getElementById('learning-confirm-btn');
        b.click();
        b.click();
      });
      await plugin.sendStatus({ msg: 'confirm' }); // a late record does not bring APPLY back
      await plugin.drain();
      await pageDelay(page, 900); // past the 800 ms after which a confirm record shows APPLY
      assert.equal((await overlayView(page)).apply, false);
      assert.equal(advances(), 2, 'one "1" for APPLY');
      await plugin.tick();
      await plugin.drain();
      assert.deepEqual(plugin.stateHistory.slice(-3), ['confirm', 'apply', 'idle'], 'the result was applied');

      // Done: the bar fills and the overlay goes 400 ms later.
      assert.equal(await page.textContent('#learning-progress'), '100%');
      assert.equal(await page.evaluate(() => document.getElementById('learning-progress-fill').style.width), '100%');
      assert.equal((await overlayView(page)).overlay, true);
      await waitFor(async () => !(await overlayView(page)).overlay, 'overlay hidden');

      // The same with the idle timer running and a real double click on each button.
      plugin.setState('target_selection');
      plugin.startIdle(20);
      await waitFor(async () => (await overlayView(page)).target, 'target selection');
      await page.dblclick('#learning-continue-btn');
      await waitFor(() => advances() >= 3, 'CONTINUE');
      plugin.setState('confirm');
      await waitFor(async () => (await overlayView(page)).apply, 'APPLY');
      const mark = plugin.stateHistory.length;
      await page.dblclick('#learning-confirm-btn');
      await waitFor(() => plugin.stateHistory.length >= mark + 2, 'the apply step');
      await pageDelay(page, 300);
      plugin.stopIdle();
      await plugin.drain();
      assert.equal(advances(), 4, 'one "1" per button');
      assert.deepEqual(plugin.stateHistory.slice(-5), ['target_selection', 'running', 'confirm', 'apply', 'idle']);
      await waitFor(async () => !(await overlayView(page)).overlay, 'overlay hidden');

      // RESET prepares the overlay for a new run and starts a recording.
      await page.click('#btn-reset');
      view = await overlayView(page);
      assert.deepEqual(view, {
        overlay: true, status: view.status, percent: '0%', bar: '0%', analysis: null, target: false, apply: false,
      });
      assert.equal(plugin.state, 'recording');
      assert.deepEqual(plugin.commandsWithTag(-900).map((c) => c.text), ['1', '1', '1', '1', '1']);
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  test('a notice from the plug-in says why the workflow stopped and offers RECORD AGAIN or CLOSE', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle' });
    const { page, plugin } = editor;
    const text = 'The host changed its sample rate: record again';
    const shown = (id) => page.evaluate((i) => !document.getElementById(i).classList.contains('d-none'), id);
    try {
      for (const choice of ['record again', 'close']) {
        // A result on its way to APPLY, then the host's new format drops it.
        await plugin.sendStatus({ msg: 'confirm' });
        await plugin.sendStatus({ msg: text, notice: true });
        await plugin.drain();
        await pageDelay(page, 1000); // past the 800 ms after which a confirm record shows APPLY
        const view = await overlayView(page);
        assert.deepEqual(view, {
          overlay: true, status: text, percent: null, bar: null, analysis: null, target: false, apply: false,
        }, choice);
        assert.equal(await shown('learning-notice-actions'), true, choice);

        const before = plugin.commandsWithTag(-900).length;
        await page.click(choice === 'close' ? '#learning-close-btn' : '#learning-record-again-btn');
        await waitFor(() => plugin.commandsWithTag(-900).length > before, choice);
        assert.deepEqual(plugin.commandsWithTag(-900).slice(before).map((c) => c.text), [choice === 'close' ? '0' : '1']);
        assert.equal(await shown('learning-notice-actions'), false, choice);
        if (choice === 'close') {
          assert.equal((await overlayView(page)).overlay, false);
        } else {
          await plugin.tick();
          await plugin.drain();
          assert.equal((await overlayView(page)).status, 'Recording...');
          assert.equal(plugin.state, 'recording');
        }
      }
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  // The plug-in repeats its notice on every idle tick until it has handled the answer, so
  // one it sent before then reaches the page after the click.
  test('a notice on its way when the user answers it stays unshown; a later notice shows', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle' });
    const { page, plugin } = editor;
    const rate = 'The host changed its sample rate: record again';
    const shown = (id) => page.evaluate((i) => !document.getElementById(i).classList.contains('d-none'), id);
    const cases = [
      { answer: 'CLOSE', button: '#learning-close-btn', command: '0', overlay: false },
      { answer: 'RECORD AGAIN', button: '#learning-record-again-btn', command: '1', overlay: true },
    ];
    try {
      for (const c of cases) {
        // A result waiting for APPLY, dropped by the host's new sample rate.
        plugin.setState('confirm');
        await plugin.tick();
        plugin.changeFormat(rate);
        await plugin.tick();
        await plugin.drain();
        assert.equal(await shown('learning-notice-actions'), true, c.answer);

        const before = plugin.commandsWithTag(-900).length;
        await page.click(c.button);
        await waitFor(() => plugin.commandsWithTag(-900).length > before, c.answer);
        assert.deepEqual(plugin.commandsWithTag(-900).slice(before).map((x) => x.text), [c.command], c.answer);
        await plugin.sendStatus({ msg: rate, notice: true });
        await plugin.drain();
        await pageDelay(page, 1000);
        await nextFrame(page);
        assert.equal((await overlayView(page)).overlay, c.overlay, c.answer);
        assert.equal(await shown('learning-notice-actions'), false, c.answer);
        assert.equal(await shown('learning-progress-container'), c.overlay, c.answer);

        // The plug-in, past the answer: after CLOSE its ticks bring nothing; a new recording
        // (RECORD, or the one RECORD AGAIN began) reports its progress.
        await plugin.tick();
        await plugin.drain();
        assert.equal((await overlayView(page)).overlay, c.overlay, c.answer);
        if (c.command === '0') await page.click('#btn-reset');
        await plugin.tick();
        await plugin.drain();
        assert.equal((await overlayView(page)).status, 'Recording...', c.answer);

        // The same change again, later: its notice is a new one and shows.
        plugin.setState('confirm');
        await plugin.tick();
        plugin.changeFormat(rate);
        await plugin.tick();
        await plugin.drain();
        const view = await overlayView(page);
        assert.equal(view.overlay, true, c.answer);
        assert.equal(view.status, rate, c.answer);
        assert.equal(await shown('learning-notice-actions'), true, c.answer);

        // Answered with CLOSE, for the next case to begin where a user would.
        await page.click('#learning-close-btn');
        await waitFor(() => plugin.state === 'idle' && plugin.notice === null, 'the cancel');
        await plugin.tick();
        await plugin.drain();
        assert.equal((await overlayView(page)).overlay, false, c.answer);
      }
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  const colourCases = [
    { name: 'auto, system prefers dark', dark: 0, scheme: 'dark', expect: 'dark' },
    { name: 'auto, system prefers light', dark: 0, scheme: 'light', expect: 'light' },
    { name: 'light, system prefers dark', dark: 1, scheme: 'dark', expect: 'light' },
    { name: 'dark, system prefers light', dark: 2, scheme: 'light', expect: 'dark' },
    { name: 'auto, no preference, 19:00', dark: 0, scheme: null, time: '2026-03-01T19:00:00Z', expect: 'dark' },
    { name: 'auto, no preference, 06:59', dark: 0, scheme: null, time: '2026-03-01T06:59:00Z', expect: 'dark' },
    { name: 'auto, no preference, 07:00', dark: 0, scheme: null, time: '2026-03-01T07:00:00Z', expect: 'light' },
    { name: 'auto, no preference, 18:59', dark: 0, scheme: null, time: '2026-03-01T18:59:00Z', expect: 'light' },
  ];

  test('colour modes: auto follows the system or the clock, light and dark are fixed', kTimeout, async () => {
    for (const c of colourCases) {
      const editor = await openEditor({
        state: 'idle',
        info: { dark: c.dark },
        colorScheme: c.scheme || 'light',
        beforeLoad: async (page) => {
          if (c.time) await page.clock.setFixedTime(new Date(c.time));
          if (c.scheme === null) {
            // A web view that reports no colour-scheme preference at all.
            await page.addInitScript(() => {
              const original = window.matchMedia.bind(window);
              window.matchMedia = (q) => (/prefers-color-scheme/.test(q)
                ? { matches: false, media: q, addEventListener() {}, removeEventListener() {} }
                : original(q));
            });
          }
        },
      });
      try {
        assert.equal(await editor.page.getAttribute('html', 'data-bs-theme'), c.expect, c.name);
        assert.deepEqual(editor.problems, [], c.name);
      } finally {
        await editor.close();
      }
    }
  });

  test('the look of each mode, the mode chosen in the about box, and a system change followed in auto', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle', info: { dark: 1 } });
    const { page, plugin } = editor;
    try {
      const look = () => page.evaluate(() => {
        const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
        return {
          background: css('body', 'backgroundColor'),
          text: css('body', 'color'),
          fill: css('#learning-progress-fill', 'backgroundColor'),
          percent: css('#learning-progress', 'color'),
          plugLogo: css('.footer .plug-logo', 'filter'),
          makerLogo: css('.footer .tavrin-logo', 'filter'),
        };
      });
      assert.deepEqual(await look(), {
        background: 'rgb(255, 255, 255)', text: 'rgb(0, 0, 0)', fill: 'rgb(67, 205, 255)', percent: 'rgb(67, 205, 255)',
        plugLogo: 'none', makerLogo: 'none',
      });

      // The about box opens from the product logo; its select shows the stored mode.
      await page.click('.footer .plug-logo');
      await page.waitForSelector('#aboutModal.show');
      await page.waitForTimeout(400);
      assert.equal(await page.inputValue('#dark'), '1');
      await page.selectOption('#dark', '2');
      assert.equal(await page.getAttribute('html', 'data-bs-theme'), 'dark', 'at once, without waiting for the plug-in');
      assert.deepEqual(plugin.commandsWithTag(999).map((c) => c.text), ['{"dark":"2"}']);
      // Filters on the main panel change over one second.
      const darkLook = {
        background: 'rgb(34, 34, 34)', text: 'rgb(170, 170, 170)', fill: 'rgb(255, 205, 67)', percent: 'rgb(255, 205, 67)',
        plugLogo: 'invert(1)', makerLogo: 'none',
      };
      await waitFor(async () => (await look()).plugLogo === darkLook.plugLogo, 'the dark filters');
      assert.deepEqual(await look(), darkLook);

      // Auto, then the system's preference changes: the page follows it.
      await page.selectOption('#dark', '0');
      assert.equal(await page.getAttribute('html', 'data-bs-theme'), 'light');
      await page.emulateMedia({ colorScheme: 'dark' });
      await waitFor(async () => (await page.getAttribute('html', 'data-bs-theme')) === 'dark', 'the system change');
      await page.emulateMedia({ colorScheme: 'light' });
      await waitFor(async () => (await page.getAttribute('html', 'data-bs-theme')) === 'light', 'the system change back');
      assert.deepEqual(plugin.commandsWithTag(999).map((c) => c.text), ['{"dark":"2"}', '{"dark":"0"}']);

      // Enter in the form presses Ok once, and the form is not submitted.
      await page.evaluate(() => {
        window.__okClicks = 0;
        document.getElementById('aboutModalOk').addEventListener('click', () => { window.__okClicks += 1; });
      });
      await page.focus('#dark');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#aboutModal', { state: 'hidden' });
      assert.equal(await page.evaluate(() => window.__okClicks), 1);
      assert.equal(await page.evaluate(() => location.href.includes('?')), false);
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  test('the resize handle sends sizes in the page proportions, between half and twice the width', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle' });
    const { page, plugin } = editor;
    try {
      // A screen under 900 pixels high asks for the default size at setup.
      assert.deepEqual(plugin.resizes, [{ x: 800, y: 600 }]);
      const handle = await page.evaluate(() => {
        const h = document.getElementById('resize-handle');
        const r = h.getBoundingClientRect();
        const s = getComputedStyle(h);
        return { x: r.x, y: r.y, w: r.width, h: r.height, border: [s.borderBottomWidth, s.borderRightWidth, s.borderBottomColor] };
      });
      assert.deepEqual(handle, { x: 752, y: 552, w: 48, h: 48, border: ['8px', '8px', 'rgb(255, 205, 67)'] });

      await page.mouse.move(776, 576);
      assert.equal(await page.evaluate(() => document.getElementById('resize-handle').style.cursor), 'nwse-resize');
      await page.mouse.down();
      const cases = [
        { toX: 100, expect: { x: 400, y: 300 } },
        { toX: 700, expect: { x: 700, y: 525 } },
        { toX: 1999, expect: { x: 1600, y: 1200 } },
        { toX: 601, expect: { x: 601, y: 450.75 } },
      ];
      for (const c of cases) {
        await page.mouse.move(c.toX, 300);
        await waitFor(() => plugin.resizes.length >= 2, 'a resize');
        assert.deepEqual(plugin.resizes[plugin.resizes.length - 1], c.expect, `pointer at ${c.toX}`);
      }
      await page.mouse.up();
      const count = plugin.resizes.length;
      await page.mouse.move(500, 300);
      await pageDelay(page, 50);
      assert.equal(plugin.resizes.length, count, 'a release stops the following');
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }

    // A tall screen keeps the size the host gave.
    const tall = await openEditor({ state: 'idle', viewport: { width: 1600, height: 1200 } });
    try {
      assert.deepEqual(tall.plugin.resizes, []);
      assert.equal(await tall.page.evaluate(() => [document.uiminwidth, document.uimaxwidth, document.uiratio].join()), '800,3200,1.3333333333333333');
    } finally {
      await tall.close();
    }
  });

  test('a page set up before its view gives it a size takes the handle bounds from its first size', kTimeout, async () => {
    const editor = await openEditor({ state: 'idle', autoHandshake: false });
    const { page, plugin } = editor;
    try {
      // As WebKitGTK does while the window waits to be shown: the page has no size at setup.
      await page.evaluate(() => { document.documentElement.style.display = 'none'; });
      await plugin.run(() => plugin.onWebContentLoaded());
      await plugin.drain();
      assert.equal(await page.evaluate(() => window.__controlSetupCount), 1);
      assert.equal(await page.evaluate(() => document.uiratio), undefined);
      await page.evaluate(() => { document.documentElement.style.display = ''; });
      await page.setViewportSize({ width: 1000, height: 750 });
      await waitFor(() => page.evaluate(() => document.uiratio !== undefined), 'the bounds');
      assert.equal(await page.evaluate(() => [document.uiminwidth, document.uimaxwidth, document.uiratio].join()), '500,2000,1.3333333333333333');
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });

  test('names and fields from outside are shown as text and travel back as UTF-8', kTimeout, async () => {
    const hostile = [
      '<img src=x onerror="window.__pwned=1">',
      '</option><script>window.__pwned=2</script>',
      'Ünïcødé ✓ 🎛️ «mix»',
      '"quoted" & <b>bold</b>',
    ];
    const editor = await openEditor({
      state: 'idle',
      autoHandshake: false,
      presets: hostile,
      info: {
        version: '<b>9.9</b>',
        copyright: '<img src=x onerror="window.__pwned=3">© Tävrin',
        buildDate: 'Aug  3 2026 {plugInfo.copyright}',
        trackname: '<script>window.__pwned=4</script>Vocals ♪',
        factoryPresets: ['Empty', '<i>factory</i>'],
      },
    });
    const { page, plugin } = editor;
    try {
      await page.evaluate(() => {
        const t = document.createElement('span');
        t.className = 'track-name';
        document.body.appendChild(t);
      });
      await plugin.run(() => plugin.onWebContentLoaded());
      plugin.info = Object.assign({}, plugin.info, { version: 'second', copyright: 'second' });
      await plugin.run(() => plugin.onWebContentLoaded());
      await plugin.sendPresetList();
      await plugin.sendPresetList();
      await plugin.drain();
      await page.waitForTimeout(100);

      const facts = await page.evaluate(() => ({
        pwned: window.__pwned === undefined ? null : window.__pwned,
        options: [...document.querySelectorAll('#presets option')].map((o) => [o.textContent, o.value, o.className, o.disabled]),
        elementsInPresets: document.querySelectorAll('#presets *:not(option)').length,
        aboutImages: document.querySelectorAll('#aboutModal img').length,
        aboutBold: document.querySelectorAll('#aboutModal b').length,
        about: document.querySelector('#aboutModal .about-text').textContent.replace(/\s+/g, ' ').trim(),
        aboutLinks: document.querySelectorAll('#aboutModal a').length,
        aboutAll: document.getElementById('aboutModal').textContent,
        track: document.querySelector('.track-name').textContent,
      }));
      assert.equal(facts.pwned, null, 'no script from outside ran');
      assert.deepEqual(facts.options, [
        ['Factory Presets', '', '', true],
        ['Empty', 'Empty', 'factory-preset', false],
        ['<i>factory</i>', '<i>factory</i>', 'factory-preset', false],
        ['User Presets', '', '', true],
        ...hostile.map((n) => [n, n, 'user-preset', false]),
      ]);
      assert.equal(facts.elementsInPresets, 0);
      assert.equal(facts.aboutImages, 2, 'the two logos, nothing more');
      assert.equal(facts.aboutBold, 0);
      assert.equal(facts.about,
        'Version <b>9.9</b> <img src=x onerror="window.__pwned=3">© Tävrin Built on Aug 3 2026 {plugInfo.copyright}',
        'filled once, as text, by the first record');
      assert.equal(facts.aboutLinks, 0, 'no link to a framework the build does not stand on');
      assert.doesNotMatch(facts.aboutAll, /Made with|iPlug/);
      assert.equal(facts.track, '<script>window.__pwned=4</script>Vocals ♪');

      // Choosing presets sends each name back byte for byte, once per choice.
      // No element of the page opens the two preset dialogs; the test opens them as a host
      // page would, and waits until they are fully shown.
      const showModal = (id) => page.evaluate((modalId) => new Promise((resolve) => {
        const el = document.getElementById(modalId);
        el.addEventListener('shown.bs.modal', () => resolve(), { once: true });
        bootstrap.Modal.getOrCreateInstance(el).show();
      }), id);
      for (const [label, tag] of [[hostile[2], 101], ['<i>factory</i>', 100], [hostile[0], 101], ['Empty', 100]]) {
        await showModal('loadPresetModal');
        const before = plugin.commands.length;
        await page.selectOption('#presets', { label });
        await page.waitForSelector('#loadPresetModal', { state: 'hidden' });
        const sent = plugin.commands.slice(before);
        assert.deepEqual(sent.map((c) => [c.tag, c.text]), [[tag, label]], label);
      }
      assert.deepEqual(plugin.loadedUserPresets, [hostile[2], hostile[0]]);

      // Saving under a new name: the name goes out as UTF-8 and comes back in the list.
      await showModal('savePresetModal');
      await page.fill('#presetName', 'Mäster 2 ✓ <u>x</u>');
      await page.click('#savePresetModalOk');
      await plugin.drain();
      assert.deepEqual(plugin.commandsWithTag(102).map((c) => c.text), ['Mäster 2 ✓ <u>x</u>']);
      assert.equal(await page.evaluate(() => [...document.querySelectorAll('#presets option.user-preset')].some((o) => o.textContent === 'Mäster 2 ✓ <u>x</u>')), true);

      // The about box still works after both records: one change, one message.
      await page.waitForSelector('#savePresetModal', { state: 'hidden' });
      await page.click('.footer .plug-logo');
      await page.waitForSelector('#aboutModal.show');
      await page.selectOption('#dark', '1');
      assert.deepEqual(plugin.commandsWithTag(999).map((c) => c.text), ['{"dark":"1"}']);
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });
});
