/*
 * Spectrum chart: level over frequency on a logarithmic axis from 20 Hz to 20 kHz, with one
 * or more dB scales. The grid and its labels are drawn on a 2D canvas; the curves (spectrum
 * layers with optional fill, peak hold and decay) are drawn with WebGL on a second canvas
 * stacked on the first, once per display frame. Resting the pointer on the plot shows the
 * frequency and level under it; a click clears the held peaks.
 *
 * The bridge builds one for an element whose data-controltype is "spectrum-chart"; the
 * application script adds its layer and colours and feeds it spectrum records.
 *
 * Choices made here, where the behaviour would otherwise be undefined or plainly wrong:
 * - A level that is not a finite number (NaN, +/-Infinity) is read as the chart's minimum,
 *   that is as silence: one bad value must not poison the power-domain smoothing, whose
 *   state would otherwise stay NaN for good, nor throw the curve off the canvas.
 * - A layer with a single log-spaced bin puts it at 20 Hz (the log-spacing formula divides
 *   by the bin count minus one).
 * - A symmetric scale whose maximum is smaller than the dB step still gets one division
 *   (its maximum, 0 and its minimum) instead of an infinite step and a "NaN" label.
 * - Line widths are CSS pixels, converted to device pixels once by the pixel ratio, so a
 *   line has the same apparent width on every display.
 * - When a reduced spectrum takes the centre bin of each source range, that bin is
 *   floor((first + last) / 2), and its frequency (the given one, or the log-spaced one of
 *   the source bin) is kept with it.
 * - A re-layout marks every layer for re-preparation, so a layer without decay or peak
 *   hold follows a size change at once rather than at its next data.
 * - The chart's control value is not used: setValue keeps the number and sends nothing.
 * - The coordinate caches are bounded; a cache that grows past its bound is cleared.
 * - The clock of decay and smoothing is the method now() (performance.now()), which a
 *   test can replace on one chart to step time by hand.
 */

/* eslint-disable no-unused-vars */

const kChartMinFreq = 20;
const kChartMaxFreq = 20000;
const kChartLogMinFreq = Math.log10(kChartMinFreq);
const kChartLogSpan = Math.log10(kChartMaxFreq) - kChartLogMinFreq;
const kChartLayerBins = 8192;
const kChartSilenceDb = -120;
const kChartDbSteps = [3, 6, 9, 12, 15, 18, 21, 24];
const kChartCacheLimit = 65536;
const kChartSlowFrameMs = 16;
const kChartTooltipDelayMs = 500;
// 20, 30, ..., 100 Hz, 200, ..., 1000 Hz, 2000, ..., 10000 Hz.
const kChartGridFreqs = [10, 100, 1000].reduce((list, decade) => {
  for (let k = 2; k <= 10; k++) list.push(k * decade);
  return list;
}, []);

function iChartIsObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// Merges source into target key by key, descending into nested objects.
function iChartMerge(target, source) {
  if (!iChartIsObject(source)) return target;
  Object.keys(source).forEach((key) => {
    const value = source[key];
    if (iChartIsObject(value)) {
      if (!iChartIsObject(target[key])) target[key] = {};
      iChartMerge(target[key], value);
    } else {
      target[key] = value;
    }
  });
  return target;
}

function iChartDefaultPreferences() {
  return {
    grid: {
      normal: { width: 0.5, color: '#ccc' },
      emphasis: { width: 2, color: '#999' },
    },
    frequencyMarker: { color: '#999' },
    text: {
      color: '#000',
      normal: { family: 'Arial', size: 12, weight: 'normal' },
      emphasis: { family: 'Arial', size: 14, weight: 'bold' },
    },
    background: '#ffffff',
    spectrum: { lineColor: '#2196F3', fillColor: 'rgba(33, 150, 243, 0.3)', peakColor: '#FF5722' },
  };
}

function iChartDefaultLayerPreferences() {
  return {
    lineColor: '#2196F3',
    fillColor: 'rgba(33, 150, 243, 0.3)',
    peakColor: '#FF5722',
    showFill: true,
    showPeak: true,
  };
}

const iChartColourCache = new Map();

// "rgba(r, g, b, a)", "rgb(r, g, b)" or "#rrggbb" to four components 0..1; anything else is
// black.
function iChartParseColour(text) {
  const key = String(text);
  let rgba = iChartColourCache.get(key);
  if (rgba) return rgba;
  const s = key.trim();
  let m = /^rgba\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*\)$/i.exec(s);
  if (m) {
    rgba = [Number(m[1]) / 255, Number(m[2]) / 255, Number(m[3]) / 255, Number(m[4])];
  } else if ((m = /^rgb\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*\)$/i.exec(s))) {
    rgba = [Number(m[1]) / 255, Number(m[2]) / 255, Number(m[3]) / 255, 1];
  } else if ((m = /^#([0-9a-f]{6})$/i.exec(s))) {
    const v = parseInt(m[1], 16);
    rgba = [((v >> 16) & 255) / 255, ((v >> 8) & 255) / 255, (v & 255) / 255, 1];
  } else {
    rgba = [0, 0, 0, 1];
  }
  if (rgba.some((c) => !isFinite(c))) rgba = [0, 0, 0, 1];
  if (iChartColourCache.size > 256) iChartColourCache.clear();
  iChartColourCache.set(key, rgba);
  return rgba;
}

const kChartVertexShader = [
  'attribute vec2 aPosition;',
  'attribute float aEdge;',
  'uniform vec2 uResolution;',
  'varying float vEdge;',
  'void main() {',
  '  vec2 clip = aPosition / uResolution * 2.0 - 1.0;',
  '  gl_Position = vec4(clip.x, -clip.y, 0.0, 1.0);',
  '  vEdge = aEdge;',
  '}',
].join('\n');

// The edge coordinate runs from 0 on a line's core to 1 on its outer rim, where the line
// fades out: that is the whole antialiasing.
const kChartFragmentShader = [
  'precision mediump float;',
  'uniform vec4 uColor;',
  'varying float vEdge;',
  'void main() {',
  '  gl_FragColor = vec4(uColor.rgb, uColor.a * smoothstep(0.0, 1.0, 1.0 - vEdge));',
  '}',
].join('\n');

class iSpectrumChart extends iControl {
  constructor(options = {}) {
    super(options);
    const el = this.element;

    this.decayTime = iNumberOr(options.decayTime, 0) || 5000;
    this.minDb = iNumberOr(options.minDb, 0) || kChartSilenceDb;
    this.maxDb = iNumberOr(options.maxDb, 0);
    this.minFreq = kChartMinFreq;
    this.maxFreq = kChartMaxFreq;
    this.defaultTilt = iNumberOr(options.tilt, 0);
    this.tilts = new Map();

    this.preferences = iChartMerge(iChartDefaultPreferences(), options.preferences);
    this.scales = new Map();
    this.scales.set('default', {
      minDb: this.minDb, maxDb: this.maxDb, position: 'left', color: this.preferences.text.color,
    });
    this.layers = new Map();
    this.drawOrder = [];
    this.insets = { top: 30, bottom: 30, left: 40, right: 20 };
    this.dpr = window.devicePixelRatio || 1;
    this.dbStep = null;
    this.width = 0;
    this.height = 0;

    this.xByFreq = new Map();
    this.freqByX = new Map();
    this.yByLevel = new Map();
    this.freqsByBinCount = new Map();

    this.gl = null;
    this.glState = null;
    this.animating = false;
    this.frameCount = 0;
    this.fps = 0;
    this.fpsWindowStart = performance.now();
    this.lineScratch = new Float32Array(0);

    this.watchPixelRatio();

    if (getComputedStyle(el).position === 'static') el.style.position = 'relative';
    el.style.background = this.preferences.background;

    this.gridCanvas = document.createElement('canvas');
    this.curveCanvas = document.createElement('canvas');
    [this.gridCanvas, this.curveCanvas].forEach((canvas) => {
      canvas.style.position = 'absolute';
      canvas.style.left = '0px';
      canvas.style.top = '0px';
      canvas.style.display = 'block';
      el.appendChild(canvas);
    });
    this.ctx = this.gridCanvas.getContext('2d');

    this.tooltip = document.createElement('div');
    this.tooltip.className = 'spectrum-chart-tooltip';
    this.tooltip.style.display = 'none';
    el.appendChild(this.tooltip);
    this.tooltipTimer = null;
    this.bindPointer();

    this.setupWebGL();
    if (!this.gl) {
      this.curveCanvas.style.display = 'none';
      console.warn('WebGL not available for spectrum chart');
    }

    this.sizeObserver = new ResizeObserver(() => this.layout());
    this.sizeObserver.observe(el);
    this.layout();

    if (this.gl) {
      this.drawInitialLine();
      this.startAnimation();
    }
  }

  // The clock of decay and smoothing, in ms.
  now() {
    return performance.now();
  }

  // The chart shows spectra, not a control value: nothing is drawn or sent for one.
  setValue(value) {
    if (typeof value === 'number' && !Number.isNaN(value)) this.value = value;
  }

  /* ---- scales and layers ----------------------------------------------------------- */

  addScale(id, options = {}) {
    this.scales.set(id, {
      minDb: options.minDb !== undefined ? Number(options.minDb) : kChartSilenceDb,
      maxDb: options.maxDb !== undefined ? Number(options.maxDb) : 0,
      position: options.position !== undefined ? options.position : 'right',
      color: options.color !== undefined ? options.color : this.preferences.text.color,
    });
    this.layout();
  }

  setMindB(mindB, scaleId = 'default') {
    this.scaleOf(scaleId).minDb = Number(mindB);
    this.layout();
  }

  scaleOf(scaleId) {
    return this.scales.get(scaleId) || this.scales.get('default');
  }

  scaleIdOf(scaleId) {
    return this.scales.has(scaleId) ? scaleId : 'default';
  }

  addSpectrum(id, options = {}) {
    const others = this.layers.has(id) ? this.layers.size - 1 : this.layers.size;
    const layer = {
      zIndex: others,
      decayRecords: iChartDecayRecords(kChartLayerBins),
      peakHoldData: new Float64Array(kChartLayerBins).fill(kChartSilenceDb),
      frequencies: null,
      isPeakHoldEnabled: true,
      isDecayEnabled: true,
      scaleId: 'default',
      integrationTime: 0,
      preferences: iChartDefaultLayerPreferences(),
      // Smoothing state.
      power: null,
      lastUpdate: null,
      forceOverwrite: true,
      integrated: null,
    };
    Object.keys(options).forEach((key) => {
      layer[key] = options[key];
    });
    // Per-bin working buffers: the bin count and the levels fed last, tilted.
    layer.binCount = layer.decayRecords.length;
    layer.tilted = new Float64Array(layer.binCount).fill(kChartSilenceDb);
    layer.points = new Float32Array(0);
    layer.pointCount = 0;
    layer.peakPoints = new Float32Array(0);
    layer.peakPointCount = 0;
    layer.needsPrepare = true;
    this.layers.set(id, layer);
    this.sortLayers();
  }

  removeSpectrum(id) {
    this.layers.delete(id);
    this.sortLayers();
  }

  sortLayers() {
    this.drawOrder = Array.from(this.layers.values()).sort((a, b) => a.zIndex - b.zIndex);
  }

  setIntegrationTime(value, id) {
    const layer = this.layers.get(id);
    if (!layer || typeof value !== 'number' || Number.isNaN(value) || value < 0) return;
    if (value === layer.integrationTime) return;
    layer.integrationTime = value;
    iChartRestartSmoothing(layer);
  }

  setTilt(tiltValue, spectrumId) {
    const tilt = Number(tiltValue);
    if (spectrumId === undefined || spectrumId === null) {
      this.defaultTilt = tilt;
    } else {
      this.tilts.set(spectrumId, tilt);
    }
    if (!this.animating) this.drawFrame();
  }

  tiltOf(id) {
    return this.tilts.has(id) ? this.tilts.get(id) : this.defaultTilt;
  }

  // One level tilted by tilt dB per octave above 20 Hz, also at the floor.
  tiltLevel(level, freq, tilt) {
    return level + tilt * Math.log2(freq / this.minFreq);
  }

  updatePreferences(preferences = {}) {
    const rest = Object.assign({}, preferences);
    const decayTime = rest.decayTime;
    const perLayer = rest.spectrumPreferences;
    delete rest.decayTime;
    delete rest.spectrumPreferences;

    iChartMerge(this.preferences, rest);
    if (typeof decayTime === 'number' && !Number.isNaN(decayTime)) this.decayTime = decayTime;
    if (iChartIsObject(perLayer)) {
      Object.keys(perLayer).forEach((name) => {
        const layer = this.layers.get(name);
        if (!layer || !iChartIsObject(perLayer[name])) return;
        Object.assign(layer.preferences, perLayer[name]);
        if (perLayer[name].tilt !== undefined) this.setTilt(perLayer[name].tilt, name);
        layer.needsPrepare = true;
      });
    }
    this.element.style.background = this.preferences.background;
    if (rest.text && rest.text.color !== undefined) {
      this.scales.forEach((scale) => { scale.color = rest.text.color; });
    }
    this.drawGrid();
    this.drawFrame();
  }

  /* ---- coordinates ------------------------------------------------------------------- */

  plotWidth() {
    return this.width - this.insets.left - this.insets.right;
  }

  freqToX(freq) {
    let x = this.xByFreq.get(freq);
    if (x === undefined) {
      x = this.insets.left + (Math.log10(freq) - kChartLogMinFreq) / kChartLogSpan * this.plotWidth();
      if (this.xByFreq.size >= kChartCacheLimit) this.xByFreq.clear();
      this.xByFreq.set(freq, x);
    }
    return x;
  }

  _xToFreq(x) {
    let freq = this.freqByX.get(x);
    if (freq === undefined) {
      freq = Math.pow(10, kChartLogMinFreq + (x - this.insets.left) / this.plotWidth() * kChartLogSpan);
      if (this.freqByX.size >= kChartCacheLimit) this.freqByX.clear();
      this.freqByX.set(x, freq);
    }
    return freq;
  }

  // Levels that round to the same 0.1 dB share one y until the next re-layout.
  dbToY(level, scaleId) {
    const id = this.scaleIdOf(scaleId);
    const key = id + '|' + Math.round(level * 10);
    let y = this.yByLevel.get(key);
    if (y === undefined) {
      const scale = this.scales.get(id);
      const top = this.insets.top;
      y = top + (1 - (level - scale.minDb) / (scale.maxDb - scale.minDb)) * (this.height - 2 * top);
      if (this.yByLevel.size >= kChartCacheLimit) this.yByLevel.clear();
      this.yByLevel.set(key, y);
    }
    return y;
  }

  _yToDb(y, scaleId) {
    const scale = this.scaleOf(scaleId);
    const top = this.insets.top;
    return scale.minDb + (1 - (y - top) / (this.height - 2 * top)) * (scale.maxDb - scale.minDb);
  }

  // Frequencies of n log-spaced bins from 20 Hz to 20 kHz, kept per bin count.
  logFrequencies(n) {
    let freqs = this.freqsByBinCount.get(n);
    if (!freqs) {
      freqs = new Float64Array(n);
      for (let i = 0; i < n; i++) freqs[i] = iChartLogBinFreq(i, n);
      if (this.freqsByBinCount.size >= 64) this.freqsByBinCount.clear();
      this.freqsByBinCount.set(n, freqs);
    }
    return freqs;
  }

  clearCaches() {
    this.xByFreq.clear();
    this.freqByX.clear();
    this.yByLevel.clear();
  }

  /* ---- layout and grid ------------------------------------------------------------- */

  layout() {
    let anyRight = false;
    this.scales.forEach((scale) => { if (scale.position === 'right') anyRight = true; });
    this.insets = { top: 30, bottom: 30, left: 40, right: anyRight ? 40 : 20 };

    this.width = this.element.clientWidth;
    this.height = this.element.clientHeight;
    const w = Math.round(this.width);
    const h = Math.round(this.height);
    [this.gridCanvas, this.curveCanvas].forEach((canvas) => {
      canvas.style.width = this.width + 'px';
      canvas.style.height = this.height + 'px';
      canvas.width = Math.round(w * this.dpr);
      canvas.height = Math.round(h * this.dpr);
    });
    this.ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
    if (this.gl) this.gl.viewport(0, 0, this.curveCanvas.width, this.curveCanvas.height);
    this.clearCaches();
    this.layers.forEach((layer) => { layer.needsPrepare = true; });
    this.drawGrid();
    if (this.gl && this.animating) this.drawFrame();
  }

  watchPixelRatio() {
    if (typeof window.matchMedia !== 'function') return;
    let query;
    try {
      query = window.matchMedia('(resolution: ' + this.dpr + 'dppx)');
    } catch (e) {
      return;
    }
    const onChange = () => {
      if (query.removeEventListener) query.removeEventListener('change', onChange);
      else if (query.removeListener) query.removeListener(onChange);
      const ratio = window.devicePixelRatio || 1;
      if (ratio !== this.dpr) {
        this.dpr = ratio;
        debugLog('Device pixel ratio changed to: ' + ratio);
        this.layout();
      }
      this.watchPixelRatio();
    };
    if (query.addEventListener) query.addEventListener('change', onChange);
    else if (query.addListener) query.addListener(onChange);
  }

  chooseDbStep() {
    const divisions = Math.floor((this.height - 60) / 20);
    const range = this.maxDb - this.minDb;
    let step = 24;
    for (const candidate of kChartDbSteps) {
      if (Math.ceil(range / candidate) <= divisions) {
        step = candidate;
        break;
      }
    }
    if (this.minDb === -this.maxDb && this.maxDb > 0) {
      step = this.maxDb / Math.max(1, Math.floor(this.maxDb / step));
    }
    return step;
  }

  // The levels at which a scale gets a line and a label, from the top down.
  scaleLevels(scale) {
    const step = this.dbStep;
    const round = (v) => Math.round(v * 100) / 100 + 0; // + 0 turns -0 into 0
    const levels = [];
    if (scale.minDb === -scale.maxDb && scale.maxDb > 0) {
      const n = Math.max(1, Math.floor(scale.maxDb / step));
      for (let i = n; i >= -n; i--) levels.push(round(i * scale.maxDb / n));
      return levels;
    }
    if (step > 0) {
      for (let v = scale.maxDb; v >= scale.minDb - 0.0001; v -= step) levels.push(round(v));
    }
    if (scale.minDb < 0 && scale.maxDb > 0 && levels.indexOf(0) === -1) levels.push(0);
    return levels;
  }

  font(which) {
    const f = this.preferences.text[which];
    return f.weight + ' ' + f.size + 'px ' + f.family;
  }

  drawGrid() {
    const ctx = this.ctx;
    const p = this.preferences;
    const W = this.width;
    const H = this.height;
    const { top, bottom, left, right } = this.insets;
    if (this.dbStep === null) this.dbStep = this.chooseDbStep();

    ctx.clearRect(0, 0, W, H);
    const vertical = (freq, width, colour) => {
      const x = this.freqToX(freq);
      ctx.beginPath();
      ctx.lineWidth = width;
      ctx.strokeStyle = colour;
      ctx.moveTo(x, top);
      ctx.lineTo(x, H - bottom);
      ctx.stroke();
    };
    const freqLabel = (freq, text) => {
      ctx.font = this.font('emphasis');
      ctx.fillStyle = p.text.color;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(text, this.freqToX(freq), H - p.text.normal.size);
    };

    const labelled = { 100: '100', 1000: '1K', 10000: '10K' };
    kChartGridFreqs.forEach((freq) => {
      if (freq >= this.maxFreq) return;
      const emphasised = labelled[freq] !== undefined;
      vertical(freq, emphasised ? p.grid.emphasis.width : p.grid.normal.width,
        emphasised ? p.grid.emphasis.color : p.grid.normal.color);
      if (emphasised) freqLabel(freq, labelled[freq]);
    });

    vertical(this.minFreq, p.grid.emphasis.width, p.frequencyMarker.color);
    vertical(this.maxFreq, p.grid.emphasis.width, p.frequencyMarker.color);
    freqLabel(this.minFreq, '20');
    freqLabel(this.maxFreq, '20K');

    const xEnd = W - right;
    this.scales.forEach((scale, id) => {
      const onRight = scale.position === 'right';
      this.scaleLevels(scale).forEach((level) => {
        const y = this.dbToY(level, id);
        const zero = level === 0;
        ctx.beginPath();
        // Level lines stay hairlines whatever width the page gives the grid.
        ctx.lineWidth = zero ? p.grid.emphasis.width : 0.5;
        ctx.strokeStyle = zero ? '#888' : p.grid.normal.color;
        ctx.moveTo(left, y);
        ctx.lineTo(xEnd, y);
        ctx.stroke();
        ctx.font = this.font(zero ? 'emphasis' : 'normal');
        ctx.fillStyle = scale.color;
        ctx.textAlign = onRight ? 'left' : 'right';
        ctx.textBaseline = 'middle';
        ctx.fillText(String(level), onRight ? xEnd + 5 : left - 5, y);
      });
    });

    [this.minDb, this.maxDb].forEach((level) => {
      const y = this.dbToY(level, 'default');
      ctx.beginPath();
      ctx.lineWidth = p.grid.emphasis.width;
      ctx.strokeStyle = p.frequencyMarker.color;
      ctx.moveTo(left, y);
      ctx.lineTo(this.freqToX(this.maxFreq), y);
      ctx.stroke();
    });
  }

  /* ---- feeding ----------------------------------------------------------------------- */

  updateSpectrum(id, data, frequencies) {
    const layer = this.layers.get(id);
    if (!layer) return;
    const smoothing = layer.integrationTime > 0;
    const now = this.now();
    const given = frequencies !== undefined && frequencies !== null;
    const sourceCount = data.length;

    // 1. Reduce to about one bin per CSS pixel of plot width.
    let n = sourceCount;
    let levels = data;
    let freqs = given ? frequencies : null;
    if (!smoothing) {
      const target = Math.max(100, Math.floor(this.plotWidth()));
      if (sourceCount > target) {
        n = target;
        if (!layer.reducedLevels || layer.reducedLevels.length !== n) {
          layer.reducedLevels = new Float64Array(n);
          layer.reducedFreqs = new Float64Array(n);
        }
        levels = layer.reducedLevels;
        freqs = layer.reducedFreqs;
        for (let i = 0; i < n; i++) {
          const first = Math.floor(i * sourceCount / n);
          const last = Math.min(sourceCount - 1, Math.floor((i + 1) * sourceCount / n) - 1);
          const centre = Math.floor((first + Math.max(first, last)) / 2);
          levels[i] = data[centre];
          freqs[i] = given ? frequencies[centre] : iChartLogBinFreq(centre, sourceCount);
        }
      }
    }

    // 2. Frequencies and per-bin state.
    if (freqs) {
      if (!layer.frequencies || layer.frequencies.length !== n) layer.frequencies = new Float64Array(n);
      for (let i = 0; i < n; i++) layer.frequencies[i] = freqs[i];
    } else {
      layer.frequencies = null;
    }
    if (n !== layer.binCount) {
      layer.binCount = n;
      layer.decayRecords = iChartDecayRecords(n);
      layer.peakHoldData = new Float64Array(n).fill(kChartSilenceDb);
      layer.tilted = new Float64Array(n);
    }
    const binFreqs = layer.frequencies || this.logFrequencies(n);
    const floor = this.minDb;

    // 3. Smoothing in the power domain.
    if (smoothing) {
      const dt = layer.lastUpdate === null ? 16 : iClamp(now - layer.lastUpdate, 1, 1000);
      const alpha = 1 - Math.exp(-5 * dt / layer.integrationTime);
      if (!layer.power || layer.power.length !== n) {
        layer.power = new Float64Array(n);
        layer.integrated = new Float64Array(n);
        layer.forceOverwrite = true;
      }
      for (let i = 0; i < n; i++) {
        const level = iChartFiniteLevel(data[i], floor);
        const power = level > floor ? Math.min(Math.pow(10, level / 10), Number.MAX_VALUE) : 0;
        const p = layer.forceOverwrite ? power : layer.power[i] + alpha * (power - layer.power[i]);
        layer.power[i] = p;
        const smoothed = p > 0 ? 10 * Math.log10(p) : floor;
        layer.integrated[i] = smoothed;
        data[i] = smoothed;
      }
      layer.forceOverwrite = false;
      layer.lastUpdate = now;
      levels = layer.integrated;
    } else if (layer.power !== null || layer.lastUpdate !== null) {
      iChartRestartSmoothing(layer);
    }

    // 4. Tilt, peak hold and decay, bin by bin.
    const tilt = this.tiltOf(id);
    const scaleMin = this.scaleOf(layer.scaleId).minDb;
    for (let i = 0; i < n; i++) {
      let level = iChartFiniteLevel(levels[i], floor);
      if (level > floor) level = this.tiltLevel(level, binFreqs[i], tilt);
      layer.tilted[i] = level;
      if (layer.isPeakHoldEnabled && level > layer.peakHoldData[i]) layer.peakHoldData[i] = level;
      if (!smoothing) {
        const record = layer.decayRecords[i];
        if (!layer.isDecayEnabled || level > this.decayedLevel(record, scaleMin, now)) {
          record.startLevel = level;
          record.startTime = now;
          record.started = true;
          record.level = level;
        }
      }
    }

    // 5 and 6: the tilted levels are what a smoothed layer shows; draw it anew.
    layer.needsPrepare = true;
  }

  // A straight fall from the level of the last rise to the bottom of the scale.
  decayedLevel(record, scaleMin, now) {
    if (!record.started) return record.level;
    const elapsed = now - record.startTime;
    if (elapsed < this.decayTime) {
      return record.startLevel + (scaleMin - record.startLevel) * elapsed / this.decayTime;
    }
    return scaleMin;
  }

  /* ---- preparing points -------------------------------------------------------------- */

  prepareLayer(layer) {
    const n = layer.binCount;
    const scaleId = this.scaleIdOf(layer.scaleId);
    const scale = this.scales.get(scaleId);
    const lo = Math.min(scale.minDb, scale.maxDb);
    const hi = Math.max(scale.minDb, scale.maxDb);
    const freqs = layer.frequencies || this.logFrequencies(n);
    const smoothing = layer.integrationTime > 0;
    const now = this.now();

    if (layer.points.length !== 2 * n) layer.points = new Float32Array(2 * n);
    const pts = layer.points;
    for (let i = 0; i < n; i++) {
      let level;
      if (smoothing || !layer.isDecayEnabled) {
        level = layer.tilted[i];
      } else {
        const record = layer.decayRecords[i];
        level = this.decayedLevel(record, scale.minDb, now);
        record.level = level;
      }
      if (!isFinite(level)) level = scale.minDb;
      pts[2 * i] = this.freqToX(freqs[i]);
      pts[2 * i + 1] = this.dbToY(iClamp(level, lo, hi), scaleId);
    }
    layer.pointCount = n;

    if (layer.isPeakHoldEnabled) this.preparePeakPoints(layer, scaleId, lo, hi);
    layer.needsPrepare = false;
  }

  // The held peaks as a line, with extra points along each segment, more of them toward the
  // low frequencies where the bins lie far apart.
  preparePeakPoints(layer, scaleId, lo, hi) {
    const held = layer.peakHoldData;
    const n = held.length;
    const freqs = layer.frequencies && layer.frequencies.length === n ? layer.frequencies : this.logFrequencies(n);
    const capacity = 2 * (10 * Math.max(0, n - 1) + 1);
    if (layer.peakPoints.length < capacity) layer.peakPoints = new Float32Array(capacity);
    const out = layer.peakPoints;
    if (n === 0) {
      layer.peakPointCount = 0;
      return;
    }
    const xAt = (i) => this.freqToX(freqs[i]);
    const yAt = (i) => {
      const level = isFinite(held[i]) ? held[i] : lo;
      return this.dbToY(iClamp(level, lo, hi), scaleId);
    };
    const x0 = xAt(0);
    const total = xAt(n - 1) - x0;
    let count = 0;
    let px = x0;
    let py = yAt(0);
    out[count++] = px;
    out[count++] = py;
    for (let i = 1; i < n; i++) {
      const x = xAt(i);
      const y = yAt(i);
      const segment = x - px;
      const fromFirst = total > 0 ? (px - x0) / total : 0;
      const steps = iClamp(Math.ceil(5 + 5 * (1 - fromFirst) * segment / 50), 5, 10);
      for (let s = 1; s <= steps; s++) {
        out[count++] = px + (x - px) * s / steps;
        out[count++] = py + (y - py) * s / steps;
      }
      px = x;
      py = y;
    }
    layer.peakPointCount = count / 2;
  }

  /* ---- WebGL ------------------------------------------------------------------------- */

  setupWebGL() {
    let gl = null;
    try {
      gl = this.curveCanvas.getContext('webgl', { alpha: true, antialias: true, premultipliedAlpha: true }) ||
        this.curveCanvas.getContext('experimental-webgl');
    } catch (e) {
      gl = null;
    }
    if (!gl) return;

    const compile = (type, source) => {
      const shader = gl.createShader(type);
      gl.shaderSource(shader, source);
      gl.compileShader(shader);
      if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
        console.error('Shader compile error:', gl.getShaderInfoLog(shader));
        gl.deleteShader(shader);
        return null;
      }
      return shader;
    };
    const vs = compile(gl.VERTEX_SHADER, kChartVertexShader);
    const fs = compile(gl.FRAGMENT_SHADER, kChartFragmentShader);
    if (!vs || !fs) return;
    const program = gl.createProgram();
    gl.attachShader(program, vs);
    gl.attachShader(program, fs);
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      console.error('Program link error:', gl.getProgramInfoLog(program));
      return;
    }
    this.gl = gl;
    this.glState = {
      program,
      buffer: gl.createBuffer(),
      position: gl.getAttribLocation(program, 'aPosition'),
      edge: gl.getAttribLocation(program, 'aEdge'),
      resolution: gl.getUniformLocation(program, 'uResolution'),
      colour: gl.getUniformLocation(program, 'uColor'),
    };
  }

  beginFrame() {
    const gl = this.gl;
    const s = this.glState;
    gl.viewport(0, 0, this.curveCanvas.width, this.curveCanvas.height);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.enable(gl.BLEND);
    gl.blendFuncSeparate(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA, gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    gl.useProgram(s.program);
    gl.uniform2f(s.resolution, this.curveCanvas.width, this.curveCanvas.height);
    gl.bindBuffer(gl.ARRAY_BUFFER, s.buffer);
    gl.enableVertexAttribArray(s.position);
    gl.vertexAttribPointer(s.position, 2, gl.FLOAT, false, 12, 0);
    gl.enableVertexAttribArray(s.edge);
    gl.vertexAttribPointer(s.edge, 1, gl.FLOAT, false, 12, 8);
  }

  drawVertices(mode, vertices, count, colour) {
    if (count <= 0) return;
    const gl = this.gl;
    const rgba = iChartParseColour(colour);
    gl.uniform4f(this.glState.colour, rgba[0], rgba[1], rgba[2], rgba[3]);
    gl.bufferData(gl.ARRAY_BUFFER, vertices.subarray(0, count * 3), gl.DYNAMIC_DRAW);
    gl.drawArrays(mode, 0, count);
  }

  scratch(floats) {
    if (this.lineScratch.length < floats) this.lineScratch = new Float32Array(Math.max(floats, 2 * this.lineScratch.length));
    return this.lineScratch;
  }

  // A polyline (x, y pairs in CSS pixels) as triangles: per segment a core band of the
  // line's width and on each side a 1-pixel band that fades out. Points that continue a
  // straight run (within 0.01 device pixels) extend its segment instead of starting one:
  // the bands of collinear segments make the same picture, and silence is one long run.
  drawLine(points, count, widthCss, colour) {
    if (count < 2) return;
    const r = this.dpr;
    const half = widthCss / 2 * r;
    const outer = (widthCss / 2 + 1) * r;
    const v = this.scratch((count - 1) * 18 * 3);
    let k = 0;
    const put = (x, y, e) => {
      v[k++] = x;
      v[k++] = y;
      v[k++] = e;
    };
    const quad = (ax, ay, ae, bx, by, be, cx, cy, ce, dx, dy, de) => {
      // a-b on the first point, c-d on the second.
      put(ax, ay, ae); put(bx, by, be); put(cx, cy, ce);
      put(bx, by, be); put(dx, dy, de); put(cx, cy, ce);
    };
    const segment = (x0, y0, x1, y1) => {
      const dx = x1 - x0;
      const dy = y1 - y0;
      const length = Math.sqrt(dx * dx + dy * dy);
      if (!(length >= 0.000001)) return;
      const nx = -dy / length;
      const ny = dx / length;
      quad(x0 + nx * half, y0 + ny * half, 0, x0 - nx * half, y0 - ny * half, 0,
        x1 + nx * half, y1 + ny * half, 0, x1 - nx * half, y1 - ny * half, 0);
      quad(x0 + nx * half, y0 + ny * half, 0, x0 + nx * outer, y0 + ny * outer, 1,
        x1 + nx * half, y1 + ny * half, 0, x1 + nx * outer, y1 + ny * outer, 1);
      quad(x0 - nx * half, y0 - ny * half, 0, x0 - nx * outer, y0 - ny * outer, 1,
        x1 - nx * half, y1 - ny * half, 0, x1 - nx * outer, y1 - ny * outer, 1);
    };

    // The run from (sx, sy) to (ex, ey), heading along the unit vector (ux, uy) of its
    // first segment.
    let sx = points[0] * r;
    let sy = points[1] * r;
    let ex = sx;
    let ey = sy;
    let ux = 0;
    let uy = 0;
    let running = false;
    for (let i = 1; i < count; i++) {
      const x = points[2 * i] * r;
      const y = points[2 * i + 1] * r;
      if (running) {
        const along = (x - ex) * ux + (y - ey) * uy;
        const off = Math.abs((x - sx) * uy - (y - sy) * ux);
        if (along > 0 && off <= 0.01) {
          ex = x;
          ey = y;
          continue;
        }
        segment(sx, sy, ex, ey);
        sx = ex;
        sy = ey;
      }
      const dx = x - sx;
      const dy = y - sy;
      const length = Math.sqrt(dx * dx + dy * dy);
      ex = x;
      ey = y;
      if (length >= 0.000001) {
        ux = dx / length;
        uy = dy / length;
        running = true;
      } else {
        // Too short to have a direction: skipped, as a segment of its own would be.
        sx = x;
        sy = y;
        running = false;
      }
    }
    if (running) segment(sx, sy, ex, ey);
    this.drawVertices(this.gl.TRIANGLES, v, k / 3, colour);
  }

  // The area between a curve and the bottom of its scale, as one triangle strip.
  drawFill(points, count, bottomCss, colour) {
    if (count < 2) return;
    const r = this.dpr;
    const v = this.scratch(count * 6);
    let k = 0;
    for (let i = 0; i < count; i++) {
      const x = points[2 * i] * r;
      v[k++] = x;
      v[k++] = points[2 * i + 1] * r;
      v[k++] = 0;
      v[k++] = x;
      v[k++] = bottomCss * r;
      v[k++] = 0;
    }
    this.drawVertices(this.gl.TRIANGLE_STRIP, v, k / 3, colour);
  }

  drawInitialLine() {
    if (!this.gl) return;
    this.beginFrame();
    const y = this.height - this.insets.bottom;
    const line = new Float32Array([this.freqToX(this.minFreq), y, this.freqToX(this.maxFreq), y]);
    this.drawLine(line, 2, 2, this.preferences.spectrum.lineColor);
  }

  drawFrame() {
    if (!this.gl) return;
    this.beginFrame();
    this.drawOrder.forEach((layer) => {
      if (layer.needsPrepare || layer.isDecayEnabled || layer.isPeakHoldEnabled) this.prepareLayer(layer);
      const prefs = layer.preferences || {};
      const width = prefs.lineWidth !== undefined ? Number(prefs.lineWidth) : 2;
      if (prefs.showFill) {
        const bottom = this.dbToY(this.scaleOf(layer.scaleId).minDb, layer.scaleId);
        this.drawFill(layer.points, layer.pointCount, bottom, prefs.fillColor);
      }
      this.drawLine(layer.points, layer.pointCount, width, prefs.lineColor);
      if (layer.isPeakHoldEnabled && prefs.showPeak) {
        const peakWidth = prefs.peakWidth !== undefined ? Number(prefs.peakWidth) : width;
        this.drawLine(layer.peakPoints, layer.peakPointCount, peakWidth, prefs.peakColor);
      }
    });
  }

  /* ---- animation --------------------------------------------------------------------- */

  startAnimation() {
    if (this.animating) return;
    this.animating = true;
    const step = () => {
      const start = performance.now();
      this.drawFrame();
      this.countFrame(start);
      if (performance.now() - start > kChartSlowFrameMs) {
        setTimeout(step, kChartSlowFrameMs);
      } else {
        requestAnimationFrame(step);
      }
    };
    requestAnimationFrame(step);
  }

  // Frames per second over each elapsed second.
  countFrame(now) {
    this.frameCount += 1;
    const elapsed = now - this.fpsWindowStart;
    if (elapsed >= 1000) {
      this.fps = this.frameCount * 1000 / elapsed;
      this.frameCount = 0;
      this.fpsWindowStart = now;
    }
  }

  // Fewer points for the same picture: keeps the first and the last, and of every
  // max(1, floor(count / 200))-th point those that moved more than 0.1 in y or 20 pixels
  // in x from the last kept one, or follow more than 10 skipped points.
  reducePoints(points) {
    const count = points.length;
    if (count <= 2) return points.slice();
    const stride = Math.max(1, Math.floor(count / 200));
    const kept = [points[0]];
    let last = points[0];
    let skipped = 0;
    for (let i = stride; i < count - 1; i += stride) {
      const p = points[i];
      if (Math.abs(p.y - last.y) > 0.1 || p.x - last.x > 20 || skipped > 10) {
        kept.push(p);
        last = p;
        skipped = 0;
      } else {
        skipped += 1;
      }
    }
    kept.push(points[count - 1]);
    return kept;
  }

  /* ---- pointer ----------------------------------------------------------------------- */

  bindPointer() {
    const el = this.element;
    el.addEventListener('click', () => {
      this.layers.forEach((layer) => {
        layer.peakHoldData.fill(kChartSilenceDb);
        layer.needsPrepare = true;
      });
    });
    el.addEventListener('pointermove', (e) => {
      this.cancelTooltip();
      const rect = el.getBoundingClientRect();
      const x = e.clientX - rect.left;
      const y = e.clientY - rect.top;
      const { top, bottom, left, right } = this.insets;
      if (x < left || x > this.width - right || y < top || y > this.height - bottom) return;
      this.tooltipTimer = setTimeout(() => {
        this.tooltipTimer = null;
        this.showTooltip(x, y);
      }, kChartTooltipDelayMs);
    });
    el.addEventListener('pointerleave', () => {
      this.cancelTooltip();
      this.tooltip.style.display = 'none';
    });
  }

  cancelTooltip() {
    if (this.tooltipTimer !== null) clearTimeout(this.tooltipTimer);
    this.tooltipTimer = null;
  }

  tooltipText(x, y) {
    const freq = this._xToFreq(x);
    const freqText = freq < 1000 ? Math.round(freq) + 'Hz' : (freq / 1000).toFixed(1) + 'kHz';
    return freqText + ', ' + this._yToDb(y, 'default').toFixed(1) + 'dB';
  }

  showTooltip(x, y) {
    this.tooltip.textContent = this.tooltipText(x, y);
    this.tooltip.style.left = (x + 10) + 'px';
    this.tooltip.style.top = (y + 10) + 'px';
    this.tooltip.style.display = 'block';
  }
}

function iChartLogBinFreq(i, n) {
  const t = n > 1 ? i / (n - 1) : 0;
  return Math.pow(10, kChartLogMinFreq + t * kChartLogSpan);
}

function iChartDecayRecords(n) {
  const records = new Array(n);
  for (let i = 0; i < n; i++) records[i] = { level: kChartSilenceDb, startLevel: kChartSilenceDb, startTime: 0, started: false };
  return records;
}

function iChartFiniteLevel(level, floor) {
  const v = Number(level);
  return isFinite(v) ? v : floor;
}

function iChartRestartSmoothing(layer) {
  layer.power = null;
  layer.integrated = null;
  layer.lastUpdate = null;
  layer.forceOverwrite = true;
}
