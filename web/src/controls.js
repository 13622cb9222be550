/*
 * Control library: page elements turned into controls that hold one value, draw it, let the
 * user change it (pointer, wheel, keyboard, touch) and report the change to the plug-in.
 *
 * A parameter control holds the parameter's normalised value 0..1 and sends it with SPVFUI;
 * a control bound to a control tag only shows what the plug-in sends. The bridge builds the
 * controls from the markup (SetupControls) and feeds them the plug-in's values (OnParamChange).
 */

/* eslint-disable no-unused-vars, max-classes-per-file */

const kDisplayLinear = 0;
const kDisplayLog = 1;
const kDisplayExp = 2;
const kDisplaySquared = 3;
const kDisplaySquareRoot = 4;
const kDisplayCubed = 5;
const kDisplayCubeRoot = 6;

// Older web views lack these two element operations.
if (!Element.prototype.matches) {
  Element.prototype.matches = Element.prototype.msMatchesSelector || Element.prototype.webkitMatchesSelector;
}
if (!Element.prototype.closest) {
  Element.prototype.closest = function (selector) {
    let el = this;
    while (el && el.nodeType === 1) {
      if (el.matches(selector)) return el;
      el = el.parentElement || el.parentNode;
    }
    return null;
  };
}

function iClamp(v, lo, hi) {
  return Math.min(hi, Math.max(lo, v));
}

function iIsPositiveFinite(x) {
  return typeof x === 'number' && isFinite(x) && x > 0;
}

function iRandomBase36(count) {
  let text = '';
  while (text.length < count) text += Math.floor(Math.random() * 36).toString(36);
  return text;
}

function iIsInsideSelect(target) {
  return !!(target && target.closest && target.closest('select, option'));
}

// Only one element may hold the focus for typing; releasing a control lets go of it.
function iBlurFocus(el) {
  if (document.activeElement && document.activeElement !== document.body && document.activeElement.blur) {
    document.activeElement.blur();
  }
  if (el && el.blur) el.blur();
}

/* ---- base control -------------------------------------------------------------------- */

class iControl {
  constructor(options = {}) {
    this.options = options;
    this.element = document.getElementById(options.id);
    if (!this.element) throw new Error('No element with id "' + options.id + '" for a control');
    this.element._iControlInstance = this;

    this.readGeometry();
    this.captured = false;
    this.informHost = true;
    this.paramIdx = -1;
    this.uniqueId = 'control_' + Date.now() + '_' + iRandomBase36(9);
    this.min = 0;
    this.max = 1;
    this.defaultValue = 0;
    this.value = 0;
    this.step = 10;
    this.rawStep = 0;
    this.displayType = kDisplayLinear;
    this.label = '';
    this.changeCallback = function () {};
    this.suppressDomChange = false;
    this.framePending = false;
    this.pendingValue = null;
    this.deferWhileCaptured = true;
    this.dragThresholdFactor = 0.25;
    this.messageIdx = (options.messageId === undefined || options.messageId === null) ? -1 : Number(options.messageId);
    this.disabled = false;
    // Set by a drag until its value is sent.
    this.dragged = false;

    if (options.paramData) {
      this.adoptParamData(options.paramData);
      const start = this.toNormalized(this.defaultValue);
      if (typeof start === 'number' && isFinite(start)) this.value = iClamp(start, 0, 1);
    }
    if (options.value) {
      const start = Number(options.value);
      if (isFinite(start)) this.value = iClamp(start, 0, 1);
    }

    iControl.instances.push(this);

    if (this.paramIdx >= 0) {
      // Double-click returns a parameter to its default, even on a disabled control.
      this.element.addEventListener('dblclick', () => {
        this.setValue(this.toNormalized(this.defaultValue));
      });
    }

    // A control that changes size redraws its value; nothing is sent for it.
    this.resizeObserver = new ResizeObserver(() => {
      if (this.element.offsetWidth > 0 || this.element.offsetHeight > 0) this.updateDisplay();
    });
    this.resizeObserver.observe(this.element);
  }

  readGeometry() {
    const style = getComputedStyle(this.element);
    this.height = parseFloat(style.height) || 0;
    this.width = parseFloat(style.width) || 0;
    this.left = parseFloat(style.left) || 0;
    this.top = parseFloat(style.top) || 0;
  }

  adoptParamData(paramData) {
    this.paramIdx = (paramData.id === undefined || paramData.id === null) ? -1 : Number(paramData.id);
    this.min = Number(paramData.min);
    this.max = Number(paramData.max);
    this.defaultValue = Number(paramData.default);
    const step = Number(paramData.step);
    if (iIsPositiveFinite(step)) {
      this.step = 1 / step;
      this.rawStep = step;
    } else {
      this.step = 1;
      this.rawStep = 0;
    }
    this.displayType = (paramData.displayType === undefined || paramData.displayType === null)
      ? kDisplayLinear : Number(paramData.displayType);
    this.label = (paramData.label === undefined || paramData.label === null) ? '' : String(paramData.label);
  }

  setParamData(paramData) {
    this.adoptParamData(paramData);
    const start = this.toNormalized(this.defaultValue);
    if (typeof start === 'number' && isFinite(start)) this.value = iClamp(start, 0, 1);
    this.pendingValue = null;
    this.updateDisplay();
    this.redraw();
  }

  fromNormalized(v) {
    const min = this.min;
    const max = this.max;
    switch (this.displayType) {
      case kDisplayLinear: return min + (max - min) * v;
      case kDisplayLog: {
        const m = Math.max(min, 0.000001);
        return Math.exp(Math.log(m) + v * Math.log(max / m));
      }
      case kDisplaySquared: return min + Math.pow(v, 0.5) * (max - min);
      case kDisplaySquareRoot: return min + Math.pow(v, 2) * (max - min);
      case kDisplayCubed: return min + Math.pow(v, 0.3) * (max - min);
      case kDisplayCubeRoot: return min + Math.pow(v, 3) * (max - min);
      default: return undefined;
    }
  }

  toNormalized(x) {
    const min = this.min;
    const max = this.max;
    const t = (x - min) / (max - min);
    switch (this.displayType) {
      case kDisplayLinear: return t;
      case kDisplayLog: {
        const m = Math.max(min, 0.000001);
        return (Math.log(x) - Math.log(m)) / Math.log(max / m);
      }
      case kDisplaySquared: return Math.pow(t, 2);
      case kDisplaySquareRoot: return Math.pow(t, 0.5);
      case kDisplayCubed: return Math.pow(t, 1 / 0.3);
      case kDisplayCubeRoot: return Math.pow(t, 1 / 3);
      default: return NaN;
    }
  }

  // How far a captured control must move before its stored value follows: a quarter of one
  // parameter step, so a slow drag does not flood the plug-in with sub-step changes.
  captureThreshold() {
    if (!this.captured || !iIsPositiveFinite(this.rawStep)) return 0;
    const s = iIsPositiveFinite(this.step) ? 1 / this.step : this.rawStep;
    const now = this.fromNormalized(this.value);
    const next = iClamp(now + s, Math.min(this.min, this.max), Math.max(this.min, this.max));
    return this.dragThresholdFactor * Math.abs(this.toNormalized(next) - this.value);
  }

  // Takes a normalised value and redraws the control, whatever became of the value.
  setValue(value) {
    this.storeValue(value);
    this.updateDisplay();
  }

  storeValue(value) {
    if (typeof value !== 'number' || Number.isNaN(value)) return;
    value = iClamp(value, 0, 1);
    if (value === this.value) return;

    const threshold = this.captureThreshold();
    if (Math.abs(value - this.value) < threshold) {
      this.pendingValue = value;
    } else {
      this.value = value;
      this.pendingValue = value;
    }

    if (this.captured && this.deferWhileCaptured) {
      if (!this.framePending) {
        this.framePending = true;
        requestAnimationFrame(() => {
          this.framePending = false;
          this.flushPending();
        });
      }
      return;
    }
    this.flushPending();
  }

  flushPending() {
    if (this.pendingValue === null) return;
    const p = this.pendingValue;
    this.pendingValue = null;
    this.flush(p);
  }

  // The normalised value of what the control shows for v: on the parameter's step.
  onStep(v) {
    if (!iIsPositiveFinite(this.rawStep)) return v;
    const units = this.fromNormalized(v);
    if (typeof units !== 'number' || !isFinite(units)) return v;
    const shown = Math.round(units * this.step) / this.step;
    const stepped = this.toNormalized(iClamp(shown, Math.min(this.min, this.max), Math.max(this.min, this.max)));
    return isFinite(stepped) ? iClamp(stepped, 0, 1) : v;
  }

  flush(p) {
    // A drag moves the control in fine increments, so that slow movements add up;
    // the plug-in and the host get the value it shows, on the parameter's step.
    const dragged = this.dragged;
    this.dragged = false;
    if (this.informHost) SPVFUI(this.paramIdx, dragged ? this.onStep(this.value) : this.value);
    this.changeCallback(this.fromNormalized(this.value));
    if (!this.suppressDomChange) this.element.dispatchEvent(new Event('change'));
    if (this.informHost) {
      // The plug-in hears the change once, from the control the user touched.
      GetControlByParamId(this.paramIdx).forEach((other) => {
        if (other === this) return;
        const wasSuppressed = other.suppressDomChange;
        const wasInforming = other.informHost;
        other.suppressDomChange = true;
        other.informHost = false;
        other.setValue(p);
        other.suppressDomChange = wasSuppressed;
        other.informHost = wasInforming;
      });
    }
  }

  // Draws the current value into the element; the classes below fill it in.
  updateDisplay() {}

  getValue() { return this.value; }
  getParamIdx() { return this.paramIdx; }
  getMessageIdx() { return this.messageIdx; }
  setMessageIdx(idx) { this.messageIdx = idx; }
  getDomElement() { return this.element; }
  setCaptured(toggle) { this.captured = !!toggle; }
  isCaptured() { return this.captured; }
  setInformHostOfParamChange(toggle) { this.informHost = !!toggle; }
  setChangeCallback(func) { this.changeCallback = typeof func === 'function' ? func : function () {}; }
  setDefault(defaultValue) { this.defaultValue = Number(defaultValue); }
  getDefault() { return this.defaultValue; }
  redraw() { this.changeCallback(this.fromNormalized(this.value)); }

  setDisabled(disabled) {
    this.disabled = !!disabled;
    this.element.classList.toggle('disabled', this.disabled);
  }

  isDisabled() { return this.disabled; }

  release() {
    if (!this.captured) return;
    this.captured = false;
    this.element.classList.remove('captured-control');
    iBlurFocus(this.element);
  }
}
iControl.instances = [];

/* ---- page-wide capture bookkeeping: at most one control is captured at a time -------- */

function iReleaseAllCaptured(except) {
  iControl.instances.forEach((c) => {
    if (c !== except && c.isCaptured()) c.release();
  });
}

document.addEventListener('mousedown', () => iReleaseAllCaptured(null), true);
document.addEventListener('touchstart', () => iReleaseAllCaptured(null), true);

/* ---- dragged controls ----------------------------------------------------------------- */

class iDraggable extends iControl {
  constructor(options = {}, normalGearing) {
    super(options);
    this.horizontal = !!options.horizontal;
    this.normalGearing = normalGearing !== undefined ? normalGearing : (this.horizontal ? 2 : 4);
    this.shiftDown = false;
    this.start = -1;

    const el = this.element;
    el.addEventListener('mousedown', (e) => this.press(e));
    el.addEventListener('touchstart', (e) => this.onTouchStart(e), { passive: false });
    document.addEventListener('mousemove', (e) => this.move(e));
    this.bindTouchMove();
    document.addEventListener('mouseup', (e) => this.onRelease(e));
    el.addEventListener('touchend', (e) => this.onTouchEnd(e));
    el.addEventListener('wheel', (e) => this.onWheel(e), { passive: false });
    el.addEventListener('mouseenter', () => {
      if (!this.captured && !this.disabled) el.style.cursor = this.horizontal ? 'ew-resize' : 'ns-resize';
    });
    el.addEventListener('mouseleave', () => { el.style.cursor = 'initial'; });

    // Shift gives fine control for as long as it is held, and only then.
    document.addEventListener('keydown', (e) => { if (e.key === 'Shift') this.shiftDown = true; });
    document.addEventListener('keyup', (e) => { if (e.key === 'Shift') this.shiftDown = false; });
    window.addEventListener('blur', () => { this.shiftDown = false; });

    // Geometry follows the element: its size or content may change after construction.
    new MutationObserver(() => this.readGeometry())
      .observe(el, { attributes: true, childList: true, subtree: true });
    new ResizeObserver(() => this.readGeometry()).observe(el);
  }

  bindTouchMove() {
    document.addEventListener('touchmove', (e) => this.move(e), { passive: false });
  }

  gearing(e) {
    const fine = (e && e.shiftKey) || this.shiftDown;
    return this.normalGearing * (fine ? 4 : 1);
  }

  pointOf(e) {
    if (e.touches && e.touches.length) {
      return { x: e.touches[0].clientX, y: e.touches[0].clientY };
    }
    if (e.touches === undefined && e.buttons === 1) return { x: e.clientX, y: e.clientY };
    return -1;
  }

  press(e) {
    if (this.disabled) return;
    iReleaseAllCaptured(this);
    this.readGeometry();
    this.start = this.pointOf(e);
    this.captured = true;
    this.element.classList.add('captured-control');
  }

  onTouchStart(e) {
    this.press(e);
  }

  move(e) {
    if (this.disabled || !this.captured) return;
    const point = this.pointOf(e);
    if (point !== -1 && e.touches === undefined) e.preventDefault();
    let delta = 0;
    if (point !== -1 && this.start !== -1) {
      const gearing = this.gearing(e);
      if (this.horizontal) {
        delta = this.width > 0 ? (this.start.x - point.x) / this.width * 0.5 / gearing : 0;
      } else {
        delta = this.height > 0 ? (this.start.y - point.y) / this.height * 0.5 / gearing : 0;
      }
    }
    this.dragged = true;
    this.setValue(this.value + delta);
    this.start = point;
  }

  onRelease(e) {
    if (this.disabled) return;
    if (iIsInsideSelect(e.target)) return;
    this.release();
  }

  onTouchEnd(e) {
    this.onRelease(e);
  }

  onWheel(e) {
    e.preventDefault();
    if (this.disabled) return;
    const gearing = this.gearing(e);
    const delta = this.horizontal ? e.deltaY / 100 * 0.05 / gearing : -e.deltaY / 100 * 0.05 / gearing;
    this.setValue(this.value + delta);
  }
}

// Shows a dragged control's value in its companion input (the element "<id>-val") and lets
// the user type a value there.
function iBindCompanionInput(control, input) {
  if (!input) return;
  if (input.tagName === 'SELECT') {
    input.addEventListener('change', () => control.setValue(control.toNormalized(Number(input.value))));
    control.dragThresholdFactor = 0;
    control.normalGearing = 1;
    return;
  }
  // A disabled control takes no typed value either: the field shows its value again.
  const commit = () => {
    if (control.disabled) iShowInCompanion(control, input);
    else control.setValue(control.toNormalized(Number(input.value)));
  };
  input.addEventListener('click', () => input.select());
  input.addEventListener('blur', commit);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      commit();
      input.blur();
    }
  });
}

function iShowInCompanion(control, input) {
  if (!input) return;
  const units = control.fromNormalized(control.value);
  if (typeof units !== 'number' || !isFinite(units)) return;
  input.value = String(Math.round(units * control.step) / control.step);
}

class iRotatingKnob extends iDraggable {
  constructor(options = {}) {
    super(options, 2);
    const el = this.element;
    const host = (el.tagName === 'OBJECT' && el.contentDocument) ? el.contentDocument : el;
    this.rotator = host.querySelector('.rotator');
    if (!this.rotator) throw new Error('Knob "' + options.id + '" has no rotator');
    this.rotator.style.background = getComputedStyle(this.rotator).background;
    this.input = document.getElementById(options.inputValueId || (options.id + '-val'));
    iBindCompanionInput(this, this.input);
    this.updateDisplay();
  }

  updateDisplay() {
    if (!this.rotator) return;
    const angle = iClamp(-135 + 270 * this.value, -135, 135);
    this.rotator.style.transform = 'rotate(' + angle + 'deg)';
    if (this.input && this.input.tagName !== 'SELECT') iShowInCompanion(this, this.input);
  }
}

class iVerticalFader extends iDraggable {
  constructor(options = {}) {
    super(options, 0.5);
    const el = this.element;
    const host = (el.tagName === 'OBJECT' && el.contentDocument) ? el.contentDocument : el;
    this.cursor = host.querySelector('.cursor');
    if (!this.cursor) throw new Error('Fader "' + options.id + '" has no cursor');
    this.input = document.getElementById(options.inputValueId || (options.id + '-val'));
    if (this.input && this.input.tagName !== 'SELECT') iBindCompanionInput(this, this.input);
    window.addEventListener('resize', () => this.updateDisplay());
    this.updateDisplay();
  }

  updateDisplay() {
    if (!this.cursor) return;
    const faderHeight = this.element.clientHeight;
    const cursorHeight = this.cursor.offsetHeight;
    this.cursor.style.transform = 'translateY(' + (-this.value * (faderHeight - cursorHeight)) + 'px)';
    if (this.input && this.input.tagName !== 'SELECT') iShowInCompanion(this, this.input);
  }
}

class iDraggableInput extends iDraggable {
  constructor(options = {}) {
    super(options, 4);
    const el = this.element;
    this.touchStartTime = 0;
    this.touchStartPoint = null;
    this.touchMoved = false;

    el.addEventListener('click', (e) => { if (e.isTrusted) el.select(); });
    const commit = () => {
      if (this.disabled) this.updateDisplay();
      else this.setValue(this.toNormalized(Number(el.value)));
    };
    el.addEventListener('blur', commit);
    el.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        commit();
        el.blur();
      }
    });
    this.updateDisplay();
  }

  // A touch that does not move opens the keyboard for typing; one that moves drags.
  bindTouchMove() {
    this.element.addEventListener('touchmove', (e) => {
      if (!e.touches || !e.touches.length || !this.touchStartPoint) return;
      const t = e.touches[0];
      if (Math.abs(t.clientX - this.touchStartPoint.x) > 5 || Math.abs(t.clientY - this.touchStartPoint.y) > 5) {
        this.touchMoved = true;
      }
      this.move(e);
    }, { passive: false });
  }

  onTouchStart(e) {
    this.touchStartTime = Date.now();
    const t = e.touches && e.touches[0];
    this.touchStartPoint = t ? { x: t.clientX, y: t.clientY } : null;
    this.touchMoved = false;
    e.preventDefault();
    this.press(e);
  }

  onTouchEnd(e) {
    if (!this.touchMoved && Date.now() - this.touchStartTime < 200) {
      const el = this.element;
      el.focus();
      setTimeout(() => el.select(), 10);
    }
    if (this.captured && !this.disabled) this.release();
  }

  setValue(value) {
    if (typeof value !== 'number' || Number.isNaN(value)) return;
    const el = this.element;
    const lo = el.getAttribute('min');
    const hi = el.getAttribute('max');
    if (lo !== null || hi !== null) {
      let units = this.fromNormalized(iClamp(value, 0, 1));
      if (lo !== null && isFinite(Number(lo))) units = Math.max(units, Number(lo));
      if (hi !== null && isFinite(Number(hi))) units = Math.min(units, Number(hi));
      value = this.toNormalized(units);
    }
    super.setValue(value);
  }

  updateDisplay() {
    const units = this.fromNormalized(this.value);
    if (typeof units !== 'number' || !isFinite(units)) return;
    this.element.value = iIsPositiveFinite(this.rawStep)
      ? String(Math.round(units * this.step) / this.step)
      : String(Math.round(units));
  }
}

/* ---- switches, buttons, selects, radios, texts ---------------------------------------- */

class iSwitch extends iControl {
  constructor(options = {}) {
    super(options);
    this.element.addEventListener('click', (e) => {
      e.stopPropagation();
      if (this.disabled) return;
      this.setValue(this.value === 0 ? 1 : 0);
      this.element.blur();
    });
    this.updateDisplay();
  }

  updateDisplay() {
    const el = this.element;
    const on = this.value === 1;
    if (el.tagName === 'INPUT' && el.type === 'checkbox') {
      el.checked = on;
    } else {
      el.classList.toggle('on', on);
    }
    const point = el.closest('.eq-control-point');
    if (point) {
      if (el.classList.contains('eq-mute-button')) point.classList.toggle('is-muted', on);
      if (el.classList.contains('eq-solo-button')) point.classList.toggle('is-solo', on);
    }
  }
}

class iButton extends iControl {
  constructor(options = {}) {
    super(options);
    this.element.addEventListener('click', () => {
      if (this.disabled) return;
      this.setValue(1);
      this.setValue(0);
    });
  }
}

class iSelect extends iControl {
  constructor(options = {}) {
    super(options);
    this.flushing = false;
    this.element.addEventListener('change', () => {
      // Our own "change" (raised while a value is flushed) is not the user's choice.
      if (this.disabled || this.suppressDomChange || this.flushing) return;
      this.suppressDomChange = true;
      this.setValue(this.toNormalized(Number(this.element.value)));
      this.suppressDomChange = false;
      this.element.blur();
    });
    this.updateDisplay();
  }

  flush(p) {
    this.updateDisplay();
    this.flushing = true;
    try {
      super.flush(p);
    } finally {
      this.flushing = false;
    }
  }

  updateDisplay() {
    const units = this.fromNormalized(this.value);
    if (typeof units !== 'number' || !isFinite(units)) return;
    const wanted = Math.round(units);
    Array.prototype.forEach.call(this.element.options || [], (option) => {
      if (Number(option.value) === wanted) option.selected = true;
    });
  }
}

function iSameUnits(a, b) {
  return Math.abs(a - b) <= 1e-9 * (1 + Math.abs(b));
}

class iRadio extends iControl {
  constructor(options = {}) {
    super(options);
    const el = this.element;
    const name = el.getAttribute('name');
    this.buttons = name ? Array.prototype.slice.call(document.getElementsByName(name)) : [el];
    this.buttons.forEach((button) => {
      button._iControlInstance = this;
      if (button.id) {
        document.querySelectorAll('label[for="' + CSS.escape(button.id) + '"]').forEach((label) => {
          label._iControlInstance = this;
        });
      }
      const wrapping = button.closest('label');
      if (wrapping) wrapping._iControlInstance = this;
      button.addEventListener('click', () => {
        if (this.disabled) return;
        this.setValue(this.toNormalized(Number(button.value)));
        button.blur();
      });
    });
    this.updateDisplay();
  }

  updateDisplay() {
    const units = this.fromNormalized(this.value);
    if (!this.buttons) return;
    this.buttons.forEach((button) => {
      button.checked = typeof units === 'number' && iSameUnits(Number(button.value), units);
    });
  }
}

class iText extends iControl {
  constructor(options = {}) {
    super(options);
    this.element.addEventListener('input', () => {
      if (this.disabled) return;
      const text = 'value' in this.element ? this.element.value : this.element.textContent;
      this.setValue(this.toNormalized(Number(text)));
    });
    this.updateDisplay();
  }

  updateDisplay() {
    const el = this.element;
    if (document.activeElement === el) return; // never rewrite what the user is typing
    const units = this.fromNormalized(this.value);
    if (typeof units !== 'number' || !isFinite(units)) return;
    if ('value' in el) el.value = String(units);
    else el.textContent = String(units);
  }
}

/* ---- meters bound to control tags ------------------------------------------------------ */

function iNumberOr(value, fallback) {
  if (value === undefined || value === null || value === '') return fallback;
  const n = Number(value);
  return isFinite(n) ? n : fallback;
}

class iSegmentMeter extends iControl {
  constructor(options = {}) {
    super(options);
    const el = this.element;
    this.minVal = iNumberOr(options.minVal, 0);
    this.maxVal = iNumberOr(options.maxVal, 0);
    this.zeroVal = iNumberOr(options.zeroVal, this.minVal);
    this.decayTime = iNumberOr(options.decayTime, 100);
    this.peakHold = String(options.peakHold === undefined || options.peakHold === null ? 'true' : options.peakHold) !== 'false';
    this.nrSegments = iNumberOr(options.nrSegments, el.children.length);
    const bidi = el.getAttribute('data-bidirectional');
    this.bidirectional = bidi === '1' || bidi === 'true';
    this.shown = this.minVal - 1;
    this.peak = this.minVal;
    this.drawPending = false;

    if (this.decayTime > 0) {
      setInterval(() => {
        if (this.shown > this.minVal) {
          this.shown -= 1;
          this.scheduleDraw();
        }
      }, this.decayTime);
    }
    setInterval(() => {
      this.peak = this.minVal;
      this.scheduleDraw();
    }, 3000);
    this.scheduleDraw();
  }

  setValue(level) {
    const l = Math.floor(Number(level));
    if (Number.isNaN(l)) return;
    if (this.decayTime === 0 || this.bidirectional) {
      this.shown = l;
      this.peak = l;
    } else {
      if (l > this.shown) this.shown = l;
      if (l > this.peak) this.peak = l;
    }
    this.scheduleDraw();
  }

  updateDisplay() { this.scheduleDraw(); }

  scheduleDraw() {
    if (this.drawPending) return;
    this.drawPending = true;
    requestAnimationFrame(() => {
      this.drawPending = false;
      this.draw();
    });
  }

  draw() {
    const lo = Math.min(this.zeroVal, this.shown);
    const hi = Math.max(this.zeroVal, this.shown);
    Array.prototype.forEach.call(this.element.children, (segment) => {
      const v = Number(segment.getAttribute('data-value'));
      let lit = v >= lo && v <= hi;
      if (this.peakHold && this.peak > this.minVal && v === this.peak) lit = true;
      segment.classList.toggle('meter-on', lit);
    });
  }
}

const kSvgNs = 'http://www.w3.org/2000/svg';

function iSvg(tag, attributes) {
  const node = document.createElementNS(kSvgNs, tag);
  Object.keys(attributes).forEach((k) => node.setAttribute(k, attributes[k]));
  return node;
}

class iNeedleVUMeter extends iControl {
  constructor(options = {}) {
    super(options);
    const el = this.element;
    const ticks = (options.ticks === undefined || options.ticks === null || options.ticks === '')
      ? [-20, -10, -7, -5, -3, -2, -1, 0, 1, 2, 3]
      : String(options.ticks).split(',').map((t) => parseInt(t, 10)).filter((t) => !Number.isNaN(t));
    this.ticks = ticks;
    this.linear = String(options.shape || '').toLowerCase() === 'lin';
    this.redIfAbove = iNumberOr(options.redifabove, 0);
    this.first = ticks[0];
    this.last = ticks[ticks.length - 1];
    this.level = this.first;
    this.smoothed = this.first;
    this.coefficient = Math.pow(0.001, 1 / (0.3 * 60));

    while (el.firstChild) el.removeChild(el.firstChild);
    const svg = iSvg('svg', {
      id: el.id + '-svg', viewBox: '0 0 400 220', preserveAspectRatio: 'xMidYMid meet', width: '100%', height: '100%',
    });
    const scale = iSvg('g', { class: 'scaleGroup' });
    ticks.forEach((t) => {
      const x = this.positionOf(t);
      const alert = t > this.redIfAbove;
      scale.appendChild(iSvg('line', {
        x1: x, y1: 40, x2: x, y2: 60, 'stroke-width': 4, stroke: alert ? 'red' : 'black', class: alert ? 'tick-alert' : 'tick',
      }));
      const label = iSvg('text', {
        x: x, y: 95, 'font-family': 'Arial', 'font-size': 22, 'text-anchor': 'middle',
        fill: alert ? 'red' : 'black', class: alert ? 'label-alert' : 'label',
      });
      label.textContent = String(t);
      scale.appendChild(label);
    });
    svg.appendChild(scale);
    this.needle = iSvg('line', { x1: 200, y1: 220, x2: 200, y2: 20, stroke: 'black', 'stroke-width': 4, class: 'needle' });
    svg.appendChild(this.needle);
    svg.appendChild(iSvg('circle', { cx: 200, cy: 220, r: 30, fill: 'black' }));
    el.appendChild(svg);

    const animate = () => {
      this.smoothed = this.coefficient * (this.smoothed - this.level) + this.level;
      const shown = iClamp(this.smoothed, Math.min(this.first, this.last), Math.max(this.first, this.last));
      const x = this.positionOf(shown);
      const angle = Math.asin(iClamp((x - 200) / 200, -1, 1)) * 180 / Math.PI;
      this.needle.setAttribute('transform', 'rotate(' + angle + ' 200 220)');
      requestAnimationFrame(animate);
    };
    requestAnimationFrame(animate);
  }

  positionOf(level) {
    if (this.linear) return 70 + (level - this.first) / (this.last - this.first) * 260;
    return Math.pow(1.055, 2.1 * level) * 400 / 1.5;
  }

  setValue(level) {
    const l = Number(level);
    if (!Number.isNaN(l)) this.level = l;
  }
}
