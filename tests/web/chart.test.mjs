// The spectrum chart, in a page that carries one: this editor has no chart element, so each
// test adds one (id "spectrum-chart", as the application script's wiring looks for) before
// the bridge builds its controls. Expected positions come from the axis formulas written out
// below; curves are checked both in the chart's prepared points and in the pixels on screen.

import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { closeBrowser, getBrowser, openEditor, nextFrame, waitFor } from './harness.mjs';

const kTimeout = { timeout: 180000 };

// Where the tests put the chart, in CSS pixels of the page: a 500-pixel plot (insets 40 left,
// 20 right, 30 top and bottom).
const kChart = { left: 10, top: 20, width: 560, height: 300 };
const kMagenta = [255, 67, 205];
const kYellow = [255, 205, 67];

/* ---- the axes, written out ---- */

function xOf(freq, width = kChart.width, right = 20) {
  return 40 + (Math.log10(freq) - Math.log10(20)) / (Math.log10(20000) - Math.log10(20)) * (width - 40 - right);
}

function yOf(level, height = kChart.height, lo = -120, hi = 0) {
  return 30 + (1 - (level - lo) / (hi - lo)) * (height - 60);
}

function freqAtX(x, width = kChart.width) {
  return 10 ** (Math.log10(20) + (x - 40) / (width - 60) * 3);
}

function levelAtY(y, height = kChart.height) {
  return -120 + (1 - (y - 30) / (height - 60)) * 120;
}

function logBin(i, n) {
  return 10 ** (Math.log10(20) + (n > 1 ? i / (n - 1) : 0) * 3);
}

function pairs(flat) {
  const out = [];
  for (let i = 0; i + 1 < flat.length; i += 2) out.push([flat[i], flat[i + 1]]);
  return out;
}

function assertNear(actual, expected, tolerance, what) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);
}

/* ---- the page with a chart ---- */

// Runs in the page before its own scripts: adds the chart element once the markup exists
// (before the bridge's ready signal, which is sent on the same event), records the texts the
// grid draws, and can take WebGL away.
function chartInitScript(setup) {
  const proto = CanvasRenderingContext2D.prototype;
  const fillText = proto.fillText;
  proto.fillText = function (text, x, y, ...rest) {
    if (!this.canvas.__texts) this.canvas.__texts = [];
    this.canvas.__texts.push({ text: String(text), x, y, align: this.textAlign, fill: this.fillStyle });
    return fillText.call(this, text, x, y, ...rest);
  };
  // Straight lines as stroked: where from and to, how wide, in which colour.
  const moveTo = proto.moveTo;
  proto.moveTo = function (x, y) {
    this.__from = [x, y];
    return moveTo.call(this, x, y);
  };
  const lineTo = proto.lineTo;
  proto.lineTo = function (x, y) {
    this.__segment = [this.__from, [x, y]];
    return lineTo.call(this, x, y);
  };
  const stroke = proto.stroke;
  proto.stroke = function (...args) {
    if (!this.canvas.__lines) this.canvas.__lines = [];
    if (this.__segment) this.canvas.__lines.push({ from: this.__segment[0], to: this.__segment[1], width: this.lineWidth, colour: this.strokeStyle });
    this.__segment = null;
    return stroke.apply(this, args);
  };
  const clearRect = proto.clearRect;
  proto.clearRect = function (...args) {
    this.canvas.__texts = [];
    this.canvas.__lines = [];
    return clearRect.apply(this, args);
  };
  // The media queries the chart watches for a change of the pixel ratio: an emulated ratio
  // does not raise their change event, so the test raises it.
  const matchMedia = window.matchMedia.bind(window);
  window.__resolutionQueries = [];
  window.matchMedia = (query) => {
    const list = matchMedia(query);
    if (/resolution/.test(query)) window.__resolutionQueries.push(list);
    return list;
  };
  if (setup.noWebGL) {
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
      if (/webgl/.test(String(type))) return null;
      return getContext.call(this, type, ...rest);
    };
  }
  document.addEventListener('DOMContentLoaded', () => {
    const el = document.createElement('div');
    el.id = 'spectrum-chart';
    el.setAttribute('data-controltype', 'spectrum-chart');
    el.setAttribute('data-messageid', '90');
    el.setAttribute('data-mindb', '-120');
    el.setAttribute('data-maxdb', '0');
    el.setAttribute('data-decaytime', '5000');
    const c = setup.chart;
    el.style.cssText = `position:fixed;left:${c.left}px;top:${c.top}px;width:${c.width}px;height:${c.height}px;z-index:20000`;
    document.body.appendChild(el);
  });
}

async function openWithChart(options = {}) {
  const consoleLines = [];
  const editor = await openEditor(Object.assign({ state: 'idle', info: { dark: 1 } }, options, {
    beforeLoad: async (page) => {
      page.on('console', (m) => consoleLines.push(m.type() + ': ' + m.text()));
      await page.addInitScript(chartInitScript, { chart: kChart, noWebGL: !!options.noWebGL });
    },
  }));
  editor.consoleLines = consoleLines;
  return editor;
}

function layerState(page, name) {
  return page.evaluate((n) => {
    const l = document.chart.layers.get(n);
    return {
      points: Array.from(l.points.subarray(0, 2 * l.pointCount)),
      peak: Array.from(l.peakPoints.subarray(0, 2 * l.peakPointCount)),
      peakHold: Array.from(l.peakHoldData),
      frequencies: l.frequencies ? Array.from(l.frequencies) : null,
    };
  }, name);
}

// Feeds one frame to a layer; returns the array afterwards (a smoothing layer overwrites it).
function feed(page, name, data, frequencies) {
  return page.evaluate(([n, d, f]) => {
    const levels = d.map((v) => (v === 'NaN' ? NaN : v === 'Inf' ? Infinity : v === '-Inf' ? -Infinity : v));
    document.chart.updateSpectrum(n, levels, f === null ? undefined : f);
    return levels;
  }, [name, data, frequencies === undefined ? null : frequencies]);
}

function setClock(page, ms) {
  return page.evaluate((t) => {
    window.__chartNow = t;
    document.chart.now = () => window.__chartNow;
  }, ms);
}

// The texts of the latest grid drawing of a chart's grid canvas.
function gridTexts(page, elementId = 'spectrum-chart') {
  return page.evaluate((id) => document.getElementById(id).querySelector('canvas').__texts || [], elementId);
}

// Rows (CSS pixels from the chart's top) whose pixel in each given column of the chart has
// the colour, within a tolerance per channel, in a screenshot of the page.
// Opens the editor with a chart, runs a test's body on it, and closes the editor
// whatever the body does.
async function withChart(options, body) {
  const editor = await openWithChart(options);
  try {
    await body(editor);
  } finally {
    await editor.close();
  }
}

async function rowsWithColour(page, columns, rgb, tolerance = 40) {
  const ratio = await page.evaluate(() => window.devicePixelRatio || 1);
  const png = await page.screenshot({ clip: { x: kChart.left, y: kChart.top, width: kChart.width, height: kChart.height } });
  const browser = await getBrowser();
  const context = await browser.newContext();
  const decoder = await context.newPage();
  try {
    return await decoder.evaluate(async ([b64, cols, colour, tol, r]) => {
      const img = new Image();
      await new Promise((resolve, reject) => {
        img.onload = resolve;
        img.onerror = reject;
        img.src = 'data:image/png;base64,' + b64;
      });
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      return cols.map((col) => {
        const px = Math.floor(col * r);
        const rows = [];
        for (let y = 0; y < canvas.height; y++) {
          const i = (y * canvas.width + px) * 4;
          if (Math.abs(data[i] - colour[0]) <= tol && Math.abs(data[i + 1] - colour[1]) <= tol &&
              Math.abs(data[i + 2] - colour[2]) <= tol) rows.push((y + 0.5) / r);
        }
        return rows;
      });
    }, [png.toString('base64'), columns, rgb, tolerance, ratio]);
  } finally {
    await context.close();
  }
}

function mean(values) {
  return values.reduce((a, b) => a + b, 0) / values.length;
}

// A record of the plug-in's spectrum tag: levels and frequencies in Hz.
function spectrumRecord(count) {
  const freqs = [];
  const eq = [];
  for (let i = 0; i < count; i++) {
    freqs.push(25 * 640 ** (i / (count - 1)));
    // A level plateau over bins 8 to 11, a wave elsewhere.
    eq.push(i >= 8 && i <= 11 ? -60 : -70 + Math.round(40 * Math.sin(i / 4)));
  }
  return { eq, freqs };
}

describe('spectrum chart', () => {
  after(closeBrowser);

  test('is built once across the double handshake, wired by the page, and draws its grid', kTimeout, () =>
    withChart({}, async (editor) => {
      const { page, plugin } = editor;
      assert.ok(plugin.handshakes >= 2, 'both ready signals ran their handshake');
      const built = await page.evaluate(() => {
        const el = document.getElementById('spectrum-chart');
        const eq = document.chart.layers.get('eq');
        return {
          setups: window.__controlSetupCount,
          constructed: iControl.instances.filter((c) => c instanceof iSpectrumChart).length,
          registered: controls.filter((c) => c instanceof iSpectrumChart).length,
          isTheElementsChart: document.chart === el._iControlInstance,
          canvases: el.querySelectorAll('canvas').length,
          tooltips: el.querySelectorAll('.spectrum-chart-tooltip').length,
          webgl: !!document.chart.gl,
          animating: document.chart.animating,
          layers: Array.from(document.chart.layers.keys()),
          eq: {
            zIndex: eq.zIndex, scaleId: eq.scaleId, peak: eq.isPeakHoldEnabled, decay: eq.isDecayEnabled,
            preferences: eq.preferences,
          },
          decayTime: document.chart.decayTime,
          messageIdx: document.chart.getMessageIdx(),
        };
      });
      assert.deepEqual(built, {
        setups: 1,
        constructed: 1,
        registered: 1,
        isTheElementsChart: true,
        canvases: 2,
        tooltips: 1,
        webgl: true,
        animating: true,
        layers: ['eq'],
        // The wiring's layer, with the light mode's colours of the PluginInfo records.
        eq: {
          zIndex: 2, scaleId: 'eqscale', peak: false, decay: false,
          preferences: { lineColor: 'rgb(255,67,205)', lineWidth: 2, showFill: false, showPeak: false },
        },
        decayTime: 2000,
        messageIdx: 90,
      });

      // The grid: frequency labels centred on their lines, 12 pixels above the bottom, and
      // the dB labels of a 300-pixel chart (step 12 dB) right-aligned left of the plot.
      const texts = await gridTexts(page);
      const freqLabels = [['20', 20], ['100', 100], ['1K', 1000], ['10K', 10000], ['20K', 20000]];
      for (const [text, freq] of freqLabels) {
        const t = texts.find((x) => x.text === text && x.align === 'center');
        assert.ok(t, `label ${text}`);
        assertNear(t.x, xOf(freq), 1e-6, `x of ${text}`);
        assertNear(t.y, kChart.height - 12, 1e-9, `y of ${text}`);
      }
      const dbLabels = texts.filter((t) => t.align === 'right');
      assert.deepEqual(dbLabels.map((t) => t.text), ['0', '-12', '-24', '-36', '-48', '-60', '-72', '-84', '-96', '-108', '-120']);
      for (const t of dbLabels) {
        assertNear(t.x, 35, 1e-9, `x of ${t.text}`);
        assertNear(t.y, yOf(Number(t.text)), 1e-9, `y of ${t.text}`);
      }

      // Level lines: 0 dB in the emphasised width in #888, the others hairlines whatever
      // width the page gives the grid (1 pixel). Each is the first line across the whole
      // plot at its level; the chart's own limits come later, over 0 and -120 dB.
      const { lines, emphasisWidth } = await page.evaluate(() => ({
        lines: document.getElementById('spectrum-chart').querySelector('canvas').__lines || [],
        emphasisWidth: document.chart.preferences.grid.emphasis.width,
      }));
      const plotRight = Math.max(...lines.map((x) => x.to[0]));
      for (const t of dbLabels) {
        const y = yOf(Number(t.text));
        const l = lines.find((x) => x.from[1] === x.to[1] && Math.abs(x.from[1] - y) < 1e-9 && x.to[0] === plotRight);
        assert.ok(l, `a line at ${t.text} dB`);
        if (t.text === '0') assert.deepEqual([l.width, l.colour], [emphasisWidth, '#888888']);
        else assert.equal(l.width, 0.5, `width of the line at ${t.text} dB`);
      }

      // The chart's control value is not a parameter: nothing goes to the plug-in for it.
      await page.evaluate(() => document.chart.setValue(0.5));
      assert.deepEqual(plugin.received.filter((m) => m.msg === 'SPVFUI' && m.paramIdx === -1), []);
      assert.deepEqual(editor.problems, []);
      assert.deepEqual(editor.outsideRequests, []);
    }));

  test('draws a spectrum record of the plug-in where the axes put it', kTimeout, () =>
    withChart({}, async (editor) => {
      const { page, plugin } = editor;
      const record = spectrumRecord(24);
      await plugin.sendArbitrary(90, JSON.stringify(record));
      await plugin.drain();
      await page.evaluate(() => document.chart.updatePreferences({ background: '#ffffff' }));
      await nextFrame(page);

      const expected = record.freqs.map((f, i) => [xOf(f), yOf(record.eq[i])]);
      const state = await layerState(page, 'eq');
      assert.equal(state.points.length / 2, record.eq.length);
      pairs(state.points).forEach(([x, y], i) => {
        assertNear(x, expected[i][0], 1e-3, `x of bin ${i}`);
        assertNear(y, expected[i][1], 1e-3, `y of bin ${i}`);
      });

      // On screen: in the middle column of each segment the line's core lies on the straight
      // line between its points.
      const columns = [];
      const centres = [];
      for (let i = 0; i + 1 < expected.length; i += 3) {
        const col = Math.floor((expected[i][0] + expected[i + 1][0]) / 2);
        const t = (col + 0.5 - expected[i][0]) / (expected[i + 1][0] - expected[i][0]);
        columns.push(col);
        centres.push(expected[i][1] + t * (expected[i + 1][1] - expected[i][1]));
      }
      const rows = await rowsWithColour(page, columns, kMagenta);
      rows.forEach((r, k) => {
        assert.ok(r.length > 0, `line pixels in column ${columns[k]}`);
        assertNear(mean(r), centres[k], 1.5, `line centre in column ${columns[k]}`);
        assert.ok(r.every((y) => Math.abs(y - centres[k]) < 8), `no stray line pixels in column ${columns[k]}`);
      });
      // Left of 25 Hz, where the record has no bin, nothing of the curve is drawn.
      const before = await rowsWithColour(page, [Math.floor(xOf(22))], kMagenta);
      assert.deepEqual(before, [[]]);
      assert.deepEqual(editor.problems, []);
    }));

  test('reduces wide spectra, decays, holds peaks, tilts and smooths as fed', kTimeout, () =>
    withChart({}, async (editor) => {
      const { page } = editor;
      await setClock(page, 1000);
      await page.evaluate(() => {
        const c = document.chart;
        c.updatePreferences({ decayTime: 5000 });
        c.addSpectrum('wide', { isDecayEnabled: false, isPeakHoldEnabled: false });
        c.addSpectrum('decay', {});
        c.addSpectrum('tilt', { isDecayEnabled: false, isPeakHoldEnabled: false });
        c.addSpectrum('smooth', { integrationTime: 1000, isDecayEnabled: false, isPeakHoldEnabled: false });
      });

      // 4096 bins on a 500-pixel plot: 500 points, each the centre bin of its source range,
      // at that bin's log-spaced frequency.
      const wide = Array.from({ length: 4096 }, (_, i) => -110 + (i % 1000) / 10);
      await feed(page, 'wide', wide);
      await page.evaluate(() => document.chart.drawFrame());
      const reduced = pairs((await layerState(page, 'wide')).points);
      assert.equal(reduced.length, 500);
      reduced.forEach(([x, y], i) => {
        const first = Math.floor(i * 4096 / 500);
        const last = Math.min(4095, Math.floor((i + 1) * 4096 / 500) - 1);
        const centre = Math.floor((first + last) / 2);
        assertNear(x, xOf(logBin(centre, 4096)), 1e-3, `x of point ${i}`);
        assertNear(y, yOf(wide[centre]), 1e-3, `y of point ${i}`);
      });

      // Decay: -20 dB fed once falls in a straight line to the bottom over 5000 ms; the held
      // peak stays. A lower level does not restart the fall, a higher one does.
      await feed(page, 'decay', new Array(10).fill(-20));
      const decayCases = [
        { at: 1000, level: -20 },
        { at: 3500, level: -70 },
        { at: 6000, level: -120 },
        { at: 9000, level: -120 },
      ];
      for (const c of decayCases) {
        await page.evaluate((t) => { window.__chartNow = t; document.chart.drawFrame(); }, c.at);
        const state = await layerState(page, 'decay');
        pairs(state.points).forEach(([, y], i) => assertNear(y, yOf(c.level), 1e-3, `bin ${i} at ${c.at} ms`));
        pairs(state.peak).forEach(([, y], i) => assertNear(y, yOf(-20), 1e-3, `peak point ${i} at ${c.at} ms`));
      }
      await page.evaluate(() => { window.__chartNow = 10000; });
      await feed(page, 'decay', new Array(10).fill(-40));
      await page.evaluate(() => { window.__chartNow = 12500; document.chart.drawFrame(); });
      pairs((await layerState(page, 'decay')).points).forEach(([, y]) => assertNear(y, yOf(-80), 1e-3, 'restarted at -40 dB'));
      await feed(page, 'decay', new Array(10).fill(-90));
      await page.evaluate(() => { document.chart.drawFrame(); });
      pairs((await layerState(page, 'decay')).points).forEach(([, y]) => assertNear(y, yOf(-80), 1e-3, 'a lower level leaves the fall alone'));

      // The peak line: the held levels with extra points on each segment, 5 to 10 steps,
      // more toward the low frequencies. A click on the chart drops every peak to -120 dB.
      const peakState = await layerState(page, 'decay');
      const px = Array.from({ length: 10 }, (_, i) => xOf(logBin(i, 10)));
      let expectedCount = 1;
      for (let i = 0; i + 1 < 10; i++) {
        const raw = Math.ceil(5 + 5 * (1 - (px[i] - px[0]) / (px[9] - px[0])) * (px[i + 1] - px[i]) / 50);
        expectedCount += Math.min(10, Math.max(5, raw));
      }
      assert.equal(peakState.peak.length / 2, expectedCount);
      assertNear(peakState.peak[0], px[0], 1e-3, 'first peak point');
      assertNear(peakState.peak[peakState.peak.length - 2], px[9], 1e-3, 'last peak point');
      await page.mouse.click(kChart.left + 200, kChart.top + 100);
      await page.evaluate(() => document.chart.drawFrame());
      const cleared = await layerState(page, 'decay');
      assert.deepEqual(cleared.peakHold, new Array(10).fill(-120));
      pairs(cleared.peak).forEach(([, y]) => assertNear(y, yOf(-120), 1e-3, 'peak after a click'));

      // A new bin count brings a new peak-hold array at -120 dB: the peak line starts at
      // the bottom.
      await feed(page, 'decay', new Array(20).fill(-120));
      await page.evaluate(() => document.chart.drawFrame());
      const recount = await layerState(page, 'decay');
      assert.deepEqual(recount.peakHold, new Array(20).fill(-120));
      pairs(recount.peak).forEach(([, y]) => assertNear(y, yOf(-120), 1e-3, 'new peak line'));

      // Tilt, in dB per octave above 20 Hz, for levels above the chart's minimum only; a
      // layer without its own tilt takes the chart's.
      const tiltFreqs = [40, 80, 1000];
      const tiltCases = [
        { name: 'own tilt 3', set: [3, 'tilt'], layer: 'tilt', levels: [-60, -120, -30], shown: [-57, -120, -30 + 3 * Math.log2(50)] },
        { name: 'own tilt -1.5', set: [-1.5, 'tilt'], layer: 'tilt', levels: [-60, -125, -30], shown: [-61.5, -120, -30 - 1.5 * Math.log2(50)] },
      ];
      for (const c of tiltCases) {
        await page.evaluate(([v, id]) => document.chart.setTilt(v, id), c.set);
        await feed(page, c.layer, c.levels, tiltFreqs);
        await page.evaluate(() => document.chart.drawFrame());
        const state = await layerState(page, c.layer);
        assert.deepEqual(state.frequencies, tiltFreqs, c.name);
        pairs(state.points).forEach(([x, y], i) => {
          assertNear(x, xOf(tiltFreqs[i]), 1e-3, `${c.name}: x of bin ${i}`);
          assertNear(y, yOf(c.shown[i]), 0.2, `${c.name}: y of bin ${i}`);
        });
      }
      await page.evaluate(() => {
        document.chart.setTilt(2);
        document.chart.addSpectrum('untilted', { isDecayEnabled: false, isPeakHoldEnabled: false });
      });
      await feed(page, 'untilted', [-60], [160]);
      await page.evaluate(() => document.chart.drawFrame());
      assertNear((await layerState(page, 'untilted')).points[1], yOf(-54), 1e-3, 'the chart\'s tilt, 2 dB per octave at 160 Hz');

      // Smoothing in the power domain with a 1000 ms integration time: the first frame
      // shows its level at once; from silence, frames 100 ms apart approach -20 dB with
      // alpha = 1 - exp(-0.5); gaps are clamped to 1..1000 ms.
      let t = 20000;
      await page.evaluate((now) => { window.__chartNow = now; }, t);
      assert.deepEqual(await feed(page, 'smooth', [-20, -120]), [-20, -120], 'first frame');
      await page.evaluate(() => {
        document.chart.setIntegrationTime(0, 'smooth');
        document.chart.setIntegrationTime(1000, 'smooth');
      });
      assert.deepEqual(await feed(page, 'smooth', [-120, -120]), [-120, -120], 'silence after the restart');
      let power = 0;
      const gaps = [100, 100, 100, 100, 5000, 0.2];
      for (const gap of gaps) {
        t += gap;
        await page.evaluate((now) => { window.__chartNow = now; }, t);
        const dt = Math.min(1000, Math.max(1, gap));
        power += (1 - Math.exp(-5 * dt / 1000)) * (0.01 - power);
        const shown = await feed(page, 'smooth', [-20, -20]);
        assertNear(shown[0], 10 * Math.log10(power), 1e-9, `after a gap of ${gap} ms`);
        assertNear(shown[1], 10 * Math.log10(power), 1e-9, `after a gap of ${gap} ms`);
      }
      await page.evaluate(() => document.chart.drawFrame());
      const smoothY = (await layerState(page, 'smooth')).points[1];
      assertNear(smoothY, yOf(10 * Math.log10(power)), 0.2, 'the smoothed level is drawn');
      assert.deepEqual(editor.problems, []);
    }));

  test('takes empty data, NaN and infinite levels, and a single bin', kTimeout, () =>
    withChart({}, async (editor) => {
      const { page } = editor;
      await setClock(page, 1000);
      await page.evaluate(() => {
        document.chart.addSpectrum('plain', { isDecayEnabled: false });
        document.chart.addSpectrum('smooth', { integrationTime: 500 });
      });
      const finitePoints = async (name) => {
        const s = await layerState(page, name);
        assert.ok(s.points.concat(s.peak).every(Number.isFinite), `${name}: every coordinate is finite`);
        return s;
      };

      const cases = [
        { name: 'empty', data: [], levels: [] },
        { name: 'non-finite', data: ['NaN', 'Inf', '-Inf', -60], levels: [-120, -120, -120, -60] },
        { name: 'single bin', data: [-48], levels: [-48] },
      ];
      for (const c of cases) {
        await feed(page, 'plain', c.data);
        await page.evaluate(() => document.chart.drawFrame());
        await nextFrame(page);
        const s = await finitePoints('plain');
        assert.equal(s.points.length / 2, c.levels.length, c.name);
        pairs(s.points).forEach(([x, y], i) => {
          assertNear(x, xOf(logBin(i, c.levels.length)), 1e-3, `${c.name}: x of bin ${i}`);
          assertNear(y, yOf(c.levels[i]), 1e-3, `${c.name}: y of bin ${i}`);
        });
      }

      // A non-finite level is silence to the smoothing too, and does not stick.
      assert.deepEqual(await feed(page, 'smooth', ['NaN', 'Inf', '-Inf', -20]), [-120, -120, -120, -20]);
      await page.evaluate(() => { window.__chartNow = 1100; });
      const next = await feed(page, 'smooth', [-20, -20, -20, -20]);
      const recovered = 10 * Math.log10((1 - Math.exp(-5 * 100 / 500)) * 0.01);
      next.slice(0, 3).forEach((v, i) => assertNear(v, recovered, 1e-9, `bin ${i} after a finite frame`));
      assertNear(next[3], -20, 1e-9, 'bin 3 stays');
      await page.evaluate(() => document.chart.drawFrame());
      await finitePoints('smooth');

      // Names that name no layer are ignored; the chart keeps animating without errors.
      await page.evaluate(() => {
        document.chart.updateSpectrum('nothing', [1, 2, 3]);
        document.chart.setIntegrationTime(100, 'nothing');
        document.chart.updatePreferences({ spectrumPreferences: { nothing: { lineColor: '#000000' } } });
      });
      const frames = await page.evaluate(() => document.chart.frameCount);
      await waitFor(() => page.evaluate((f) => document.chart.frameCount !== f, frames), 'further animation frames');
      assert.deepEqual(editor.problems, []);
    }));

  test('labels a symmetric scale by the step its height allows, and a scale on the right', kTimeout, () =>
    withChart({}, async (editor) => {
      const { page } = editor;
      const cases = [
        { height: 150, left: ['9', '0', '-9'], right: ['6', '-3', '-12', '0'] },
        { height: 300, left: ['9', '6', '3', '0', '-3', '-6', '-9'], right: ['6', '3', '0', '-3', '-6', '-9', '-12'] },
      ];
      for (const c of cases) {
        const id = 'sym-' + c.height;
        await page.evaluate(([elementId, height]) => {
          const el = document.createElement('div');
          el.id = elementId;
          el.style.cssText = `position:fixed;left:0;top:0;width:400px;height:${height}px`;
          document.body.appendChild(el);
          const chart = new iSpectrumChart({ id: elementId, minDb: '-9', maxDb: '9' });
          window['__' + elementId] = chart;
        }, [id, c.height]);
        const leftLabels = (await gridTexts(page, id)).filter((t) => t.align === 'right');
        assert.deepEqual(leftLabels.map((t) => t.text), c.left, `height ${c.height}`);
        for (const t of leftLabels) assertNear(t.y, yOf(Number(t.text), c.height, -9, 9), 1e-9, `y of ${t.text}`);

        // A second scale on the right moves the plot's right edge in to 40 pixels.
        await page.evaluate((elementId) => window['__' + elementId].addScale('eqscale', { minDb: -12, maxDb: 6 }), id);
        const texts = await gridTexts(page, id);
        const rightLabels = texts.filter((t) => t.align === 'left');
        assert.deepEqual(rightLabels.map((t) => t.text), c.right, `right scale, height ${c.height}`);
        for (const t of rightLabels) {
          assertNear(t.x, 400 - 40 + 5, 1e-9, `x of ${t.text}`);
          assertNear(t.y, yOf(Number(t.text), c.height, -12, 6), 1e-9, `y of ${t.text}`);
        }
        const label20k = texts.find((t) => t.text === '20K');
        assertNear(label20k.x, 400 - 40, 1e-9, '20K at the new right edge');
      }
      assert.deepEqual(editor.problems, []);
    }));

  test('shows the frequency and level under a resting pointer', kTimeout, () =>
    withChart({}, async (editor) => {
      const { page } = editor;
      await page.evaluate(() => {
        const el = document.getElementById('spectrum-chart');
        el.addEventListener('pointermove', (e) => {
          const rect = el.getBoundingClientRect();
          window.__pointer = { x: e.clientX - rect.left, y: e.clientY - rect.top, at: performance.now() };
        });
      });
      const tooltip = () => page.evaluate(() => {
        const t = document.querySelector('#spectrum-chart .spectrum-chart-tooltip');
        const s = getComputedStyle(t);
        return {
          shown: s.display !== 'none',
          text: t.textContent,
          left: parseFloat(t.style.left),
          top: parseFloat(t.style.top),
          look: [s.backgroundColor, s.color, s.fontSize, s.paddingTop, s.paddingLeft, s.borderTopLeftRadius, s.pointerEvents],
        };
      });
      const expectedText = (x, y) => {
        const f = freqAtX(x);
        return (f < 1000 ? Math.round(f) + 'Hz' : (f / 1000).toFixed(1) + 'kHz') + ', ' + levelAtY(y).toFixed(1) + 'dB';
      };

      const cases = [
        { freq: 1500, y: 55, reads: /^1\.5kHz, -12\.5dB$/ },
        { freq: 440, y: 150, reads: /^440Hz, -60\.0dB$/ },
        { freq: 10000, y: 270, reads: /^10\.0kHz, -120\.0dB$/ },
      ];
      for (const c of cases) {
        await page.mouse.move(kChart.left + xOf(c.freq), kChart.top + c.y);
        // The previous case's tooltip stays up until the new rest has lasted the delay.
        let seen;
        await waitFor(async () => {
          seen = await page.evaluate(() => window.__pointer);
          const t = await tooltip();
          return t.shown && t.text === expectedText(seen.x, seen.y);
        }, `the tooltip over ${c.freq} Hz`);
        const tip = await tooltip();
        assert.match(tip.text, c.reads);
        assertNear(tip.left, seen.x + 10, 0.01, 'tooltip left');
        assertNear(tip.top, seen.y + 10, 0.01, 'tooltip top');
        assert.deepEqual(tip.look, ['rgba(0, 0, 0, 0.8)', 'rgb(255, 255, 255)', '12px', '8px', '8px', '4px', 'none']);
      }

      await page.mouse.move(700, 500);
      assert.equal((await tooltip()).shown, false, 'leaving the chart hides it');

      // A pointer that keeps moving shows nothing. The moves and the looks are timers in the
      // page: each look is due before the pending tooltip, and the browser runs timers in the
      // order they are due, so a slow machine delays both alike and the outcome stays fixed.
      const whileMoving = await page.evaluate(() => new Promise((resolve) => {
        const el = document.getElementById('spectrum-chart');
        const tip = el.querySelector('.spectrum-chart-tooltip');
        const rect = el.getBoundingClientRect();
        const looks = [];
        const move = (i) => {
          el.dispatchEvent(new PointerEvent('pointermove', {
            bubbles: true, clientX: rect.left + 100 + 20 * i, clientY: rect.top + 100,
          }));
          setTimeout(() => {
            looks.push(getComputedStyle(tip).display);
            if (i < 5) move(i + 1);
            else resolve(looks);
          }, 300);
        };
        move(0);
      }));
      assert.deepEqual(whileMoving, Array(6).fill('none'), 'no tooltip while moving');
      await waitFor(async () => (await tooltip()).shown, 'the tooltip once the moves stop');
      assert.equal((await tooltip()).text, expectedText(100 + 20 * 5, 100),
        'the tooltip reads the last position');
      // The page's pointer never entered for those moves; enter over the insets and leave.
      await page.mouse.move(kChart.left + 10, kChart.top + 100);
      await page.mouse.move(700, 500);
      assert.equal((await tooltip()).shown, false, 'leaving the chart hides it again');

      // Over the insets, outside the plot, no tooltip comes up.
      await page.mouse.move(kChart.left + 10, kChart.top + 100);
      await page.waitForTimeout(700);
      assert.equal((await tooltip()).shown, false, 'no tooltip left of the plot');
      assert.deepEqual(editor.problems, []);
    }));

  test('follows a size change and the device pixel ratio', kTimeout, () =>
    withChart({}, async (editor) => {
      const { page, plugin } = editor;
      const record = spectrumRecord(16);
      await plugin.sendArbitrary(90, JSON.stringify(record));
      await plugin.drain();
      const canvases = () => page.evaluate(() => Array.from(document.querySelectorAll('#spectrum-chart canvas'))
        .map((c) => [c.style.width, c.style.height, c.width, c.height]));
      assert.deepEqual(await canvases(), [['560px', '300px', 560, 300], ['560px', '300px', 560, 300]]);

      // A smaller element: the canvases follow and the layer is laid out anew without new
      // data (it has neither decay nor peak hold).
      await page.evaluate(() => {
        const el = document.getElementById('spectrum-chart');
        el.style.width = '400px';
        el.style.height = '200px';
      });
      await waitFor(async () => (await canvases())[0][2] === 400, 'the canvases to follow the element');
      assert.deepEqual(await canvases(), [['400px', '200px', 400, 200], ['400px', '200px', 400, 200]]);
      await nextFrame(page);
      const small = pairs((await layerState(page, 'eq')).points);
      small.forEach(([x, y], i) => {
        assertNear(x, xOf(record.freqs[i], 400), 1e-3, `x of bin ${i} at 400 pixels`);
        assertNear(y, yOf(record.eq[i], 200), 1e-3, `y of bin ${i} at 200 pixels`);
      });
      const texts = await gridTexts(page);
      assertNear(texts.find((t) => t.text === '1K').x, xOf(1000, 400), 1e-6, 'grid laid out anew');
      // The data reduction follows the plot width (at least 100 bins).
      await page.evaluate(() => document.chart.addSpectrum('wide', { isDecayEnabled: false }));
      await feed(page, 'wide', new Array(1000).fill(-50));
      await page.evaluate(() => document.chart.drawFrame());
      assert.equal((await layerState(page, 'wide')).points.length / 2, 340);
      await page.evaluate(() => document.chart.removeSpectrum('wide'));

      // Twice the pixel ratio: backing stores twice the size, the same picture in CSS
      // pixels, and a 2-pixel line about 4 device pixels thick.
      await page.evaluate(() => {
        const el = document.getElementById('spectrum-chart');
        el.style.width = '560px';
        el.style.height = '300px';
        document.chart.updatePreferences({ background: '#ffffff' });
      });
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Emulation.setDeviceMetricsOverride', { width: 800, height: 600, deviceScaleFactor: 2, mobile: false });
      await page.evaluate(() => {
        const lists = window.__resolutionQueries;
        if (lists.length === 0) throw new Error('the chart watches no resolution query');
        lists[lists.length - 1].dispatchEvent(new Event('change'));
      });
      await waitFor(async () => (await canvases())[0][2] === 1120, 'backing stores at twice the ratio');
      assert.deepEqual(await canvases(), [['560px', '300px', 1120, 600], ['560px', '300px', 1120, 600]]);
      // The page keeps its console quiet unless window.__DEBUG asks otherwise.
      assert.ok(!editor.consoleLines.some((l) => l.startsWith('log: ')), editor.consoleLines.join('\n'));
      await nextFrame(page);
      const expected = record.freqs.map((f, i) => [xOf(f), yOf(record.eq[i])]);
      const state = pairs((await layerState(page, 'eq')).points);
      state.forEach(([x, y], i) => {
        assertNear(x, expected[i][0], 1e-3, `x of bin ${i} at ratio 2`);
        assertNear(y, expected[i][1], 1e-3, `y of bin ${i} at ratio 2`);
      });
      // A flat stretch of the record: bins 9 and 10 of the 16 have the same level. The
      // curve canvas's own pixels in the column between them, read right after a frame is
      // drawn: the opaque core of the 2-pixel line covers about 4 device rows.
      assert.equal(record.eq[9], record.eq[10]);
      const col = (expected[9][0] + expected[10][0]) / 2;
      const core = await page.evaluate((cssX) => {
        const chart = document.chart;
        const gl = chart.gl;
        chart.drawFrame();
        const height = chart.curveCanvas.height;
        const column = new Uint8Array(4 * height);
        gl.readPixels(Math.floor(cssX * chart.dpr), 0, 1, height, gl.RGBA, gl.UNSIGNED_BYTE, column);
        const rows = [];
        for (let i = 0; i < height; i++) {
          const [r, g, b, a] = column.subarray(4 * i, 4 * i + 4);
          // Rows count from the bottom in WebGL.
          if (a >= 250 && r >= 245 && Math.abs(g - 67) <= 10 && Math.abs(b - 205) <= 10) rows.push(height - 1 - i);
        }
        return rows;
      }, col);
      assert.ok(core.length >= 3 && core.length <= 6, `${core.length} device rows of line core`);
      assertNear((mean(core) + 0.5) / 2, expected[9][1], 0.5, 'line centre at ratio 2');
      await cdp.send('Emulation.clearDeviceMetricsOverride');
      await cdp.detach();
      assert.deepEqual(editor.problems, []);
    }));

  test('takes the colours of each colour mode', kTimeout, () =>
    withChart({}, async (editor) => {
      const { page, plugin } = editor;
      const record = spectrumRecord(24);
      await plugin.sendArbitrary(90, JSON.stringify(record));
      await plugin.drain();
      const expected = record.freqs.map((f, i) => [xOf(f), yOf(record.eq[i])]);
      const columns = [6, 12, 18].map((i) => Math.round(expected[i][0]));

      const modes = [
        { mode: 2, theme: 'dark', line: 'rgba(255,205,67,1)', colour: kYellow, other: kMagenta, background: 'rgba(34, 34, 34, 0.1)' },
        { mode: 1, theme: 'light', line: 'rgb(255,67,205)', colour: kMagenta, other: kYellow, background: 'rgba(255, 255, 255, 0.1)' },
      ];
      for (const m of modes) {
        const seen = await page.evaluate((mode) => {
          handleUIModeChange(mode);
          const root = getComputedStyle(document.documentElement);
          const chart = document.chart;
          const eq = chart.layers.get('eq');
          return {
            theme: document.documentElement.getAttribute('data-bs-theme'),
            textColour: chart.preferences.text.color === root.getPropertyValue('--bs-body-color').trim(),
            gridColour: chart.preferences.grid.normal.color === root.getPropertyValue('--bs-border-color').trim(),
            markerColour: chart.preferences.frequencyMarker.color === root.getPropertyValue('--bs-border-color').trim(),
            scaleColours: Array.from(chart.scales.values()).every((s) => s.color === chart.preferences.text.color),
            font: chart.preferences.text.normal,
            line: [eq.preferences.lineColor, eq.preferences.lineWidth],
            background: getComputedStyle(chart.getDomElement()).backgroundColor,
            decayTime: chart.decayTime,
          };
        }, m.mode);
        assert.deepEqual(seen, {
          theme: m.theme, textColour: true, gridColour: true, markerColour: true, scaleColours: true,
          font: { family: 'Titillium Web, Arial, sans-serif', size: 12, weight: 'normal' },
          line: [m.line, 2], background: m.background, decayTime: 2000,
        }, m.theme);
        // The grid is drawn anew in the mode's text colour.
        const fill = await page.evaluate(() => {
          const probe = document.createElement('canvas').getContext('2d');
          probe.fillStyle = document.chart.preferences.text.color;
          return probe.fillStyle;
        });
        const texts = await gridTexts(page);
        assert.ok(texts.length > 0 && texts.every((t) => t.fill === fill), `${m.theme}: labels in the text colour`);

        // On screen, over an opaque background: the line in the mode's colour, none in the
        // other mode's.
        await page.evaluate(() => document.chart.updatePreferences({ background: '#808080' }));
        await nextFrame(page);
        const rows = await rowsWithColour(page, columns, m.colour);
        rows.forEach((r, k) => assert.ok(r.length > 0, `${m.theme}: line in column ${columns[k]}`));
        const others = await rowsWithColour(page, columns, m.other);
        others.forEach((r, k) => assert.deepEqual(r, [], `${m.theme}: no line of the other mode in column ${columns[k]}`));
      }
      assert.deepEqual(editor.problems, []);
    }));

  test('without WebGL draws the grid only and the page works on', kTimeout, () =>
    withChart({ noWebGL: true }, async (editor) => {
      const { page, plugin } = editor;
      const seen = await page.evaluate(() => {
        const el = document.getElementById('spectrum-chart');
        const canvases = el.querySelectorAll('canvas');
        return {
          chart: document.chart instanceof iSpectrumChart,
          webgl: document.chart.gl,
          animating: document.chart.animating,
          curveCanvas: getComputedStyle(canvases[1]).display,
          labels: (canvases[0].__texts || []).length,
        };
      });
      assert.deepEqual(seen, { chart: true, webgl: null, animating: false, curveCanvas: 'none', labels: 16 });
      assert.ok(editor.consoleLines.includes('warning: WebGL not available for spectrum chart'), editor.consoleLines.join('\n'));

      await plugin.sendArbitrary(90, JSON.stringify(spectrumRecord(8)));
      await plugin.sendControlValue(1001, -18.25);
      await plugin.drain();
      assert.equal(await page.textContent('#meter-mom-lufs'), '-18.3');
      assert.equal((await layerState(page, 'eq')).points.length, 0, 'nothing is prepared without WebGL');
      assert.deepEqual(editor.problems, []);
    }));
});
