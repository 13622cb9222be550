/*
 * Application script: turns the plug-in's records into what the user sees (analysis overlay,
 * loudness read-outs, about box, preset list, colour mode) and the user's clicks into
 * commands for the plug-in. It works only through the bridge: the window events
 * ArbitraryMessage, ControlChange and ControlSetup, and SAMFUI for sending.
 *
 * Everything that comes from outside (preset names, the track name, the about box's fields)
 * is put into the page as text, never as markup.
 */

/* eslint-disable no-unused-vars */

const kMsgTagPluginInfo = -2;
const kMsgTagPresetList = 200;
const kMsgTagAnalysis = -900;
const kMsgTagAnalysisStatus = -901;
const kMsgTagReanalyze = -902;
const kMsgTagResize = -99;
const kMsgTagLoadFactoryPreset = 100;
const kMsgTagLoadUserPreset = 101;
const kMsgTagSaveUserPreset = 102;
const kMsgTagSavePreferences = 999;
const kMsgTagResetMeters = 1004;
const kMsgTagSpectrum = 90;
const kCtrlTagMomentaryLoudness = 1001;
const kCtrlTagShortTermLoudness = 1002;
const kCtrlTagIntegratedLoudness = 1003;
// 1 while the output is bypassed by either switch (the page's BYPASS or the host's own), else 0.
const kCtrlTagBypassed = 1005;

const kTargetMinLufs = -30;
const kTargetMaxLufs = -5;
const kPrimaryColor = 'rgb(255,205,67)';
const kTertiaryColor = 'rgb(255,67,205)';

document.plugInfo = { dark: 0, tilt: -4.5, dbRange: -90 };
document.learning = true;
document.chart = null;

let controlSetupComplete = false;
let controlSetupInProgress = false;
let controlSetupPending = false;
let pendingControlChanges = [];

// The workflow step the page has asked for and the plug-in has not yet left: a second press
// of CONTINUE or APPLY (a double click, or APPLY shown again by a late record) would arrive
// as a fresh "1" in the next state and restart the recording, throwing the result away.
let advanceSentIn = null;
let confirmTimers = [];

// Whether the user has answered the notice (CLOSE or RECORD AGAIN) and the plug-in has not
// reported its workflow since. The plug-in repeats a notice on its idle ticks until it has
// handled the answer, so repeats it sent before then arrive after the click; shown, a repeat
// after CLOSE would stay, as nothing more comes to hide it. Every one of them is such a repeat:
// a cancelled workflow stays idle and silent until the page starts it again, and the plug-in
// reports what it does then (a recording's progress, or "done") before any notice can follow.
let noticeAnswered = false;

// Whether the page shows the bypassed look. The BYPASS button shows the page's own switch;
// the look follows what the plug-in reports of both switches together.
let bypassedShown = false;

function byId(id) {
  return document.getElementById(id);
}

// The plug-in repeats its status and meters every idle tick; rewriting an unchanged text,
// width or class would still make the engine restyle and repaint, which under software
// rendering is most of the editor's cost. Only real changes reach the document.
function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

function setWidth(el, width) {
  if (el && el.style.width !== width) el.style.width = width;
}

function show(el) {
  if (el && el.classList.contains('d-none')) el.classList.remove('d-none');
}

function hide(el) {
  if (el && !el.classList.contains('d-none')) el.classList.add('d-none');
}

/* ---- colours ----------------------------------------------------------------------- */

function getComputedColor(varName) {
  return getComputedStyle(document.documentElement).getPropertyValue(varName).trim();
}

function getRGBA(varName, alpha) {
  let colour = getComputedColor(varName);
  if (!colour.startsWith('rgb')) {
    const probe = document.createElement('div');
    probe.style.color = colour;
    probe.style.display = 'none';
    document.body.appendChild(probe);
    colour = getComputedStyle(probe).color;
    document.body.removeChild(probe);
  }
  const inner = colour.slice(colour.indexOf('(') + 1, colour.lastIndexOf(')'));
  const rgb = inner.split(',').slice(0, 3).map((s) => s.trim()).join(', ');
  return 'rgba(' + rgb + ', ' + alpha + ')';
}

function systemColourScheme() {
  try {
    if (window.matchMedia('(prefers-color-scheme: dark)').matches) return 'dark';
    if (window.matchMedia('(prefers-color-scheme: light)').matches) return 'light';
  } catch (e) {
    // No answer from the web view: the clock decides.
  }
  return null;
}

function handleUIModeChange(mode) {
  const numeric = typeof mode === 'number' || (typeof mode === 'string' && mode.trim() !== '');
  const m = numeric ? Number(mode) : NaN;
  const root = document.documentElement;
  if (m === 1) {
    root.setAttribute('data-bs-theme', 'light');
  } else if (m === 2) {
    root.setAttribute('data-bs-theme', 'dark');
  } else if (m === 0) {
    let theme = systemColourScheme();
    if (theme === null) {
      const hour = new Date().getHours();
      theme = (hour >= 19 || hour < 7) ? 'dark' : 'light';
    }
    root.setAttribute('data-bs-theme', theme);
  } else {
    return;
  }
  applyChartColours();
}

function applyChartColours() {
  const chart = document.chart;
  if (!chart || typeof chart.updatePreferences !== 'function') return;
  const light = document.documentElement.getAttribute('data-bs-theme') === 'light';
  const border = getComputedColor('--bs-border-color');
  const text = getComputedColor('--bs-body-color');
  chart.updatePreferences({
    grid: { normal: { width: 1, color: border }, emphasis: { width: 1, color: border } },
    frequencyMarker: { color: border },
    text: {
      color: text,
      normal: { family: 'Titillium Web, Arial, sans-serif', size: 12, weight: 'normal' },
    },
    background: 'rgba(var(--bs-body-bg-rgb), 0.1)',
    decayTime: 2000,
    spectrumPreferences: {
      eq: { lineColor: light ? kTertiaryColor : 'rgba(255,205,67,1)', lineWidth: 2 },
    },
  });
}

/* ---- records from the plug-in --------------------------------------------------------- */

function OnArbitraryMessage(msgTag, msgVal) {
  const text = DecodeBase64Text(msgVal);
  switch (Number(msgTag)) {
    case kMsgTagPluginInfo:
      onPluginInfo(JSON.parse(text));
      break;
    case kMsgTagPresetList:
      onPresetList(JSON.parse(text));
      break;
    case kMsgTagAnalysis:
      onAnalysisDone();
      break;
    case kMsgTagAnalysisStatus:
      onAnalysisStatus(JSON.parse(text));
      break;
    case kMsgTagSpectrum: {
      const record = JSON.parse(text);
      if (document.chart && typeof document.chart.updateSpectrum === 'function') {
        document.chart.updateSpectrum('eq', record.eq, record.freqs);
      }
      break;
    }
    default:
      break;
  }
}

function onPluginInfo(info) {
  document.plugInfo = info;
  if (info.tilt === undefined || info.tilt === null) info.tilt = -4.5;
  if (info.dbRange === undefined || info.dbRange === null) info.dbRange = -90;

  // Each field is filled once; later records leave the about box as it is. Only the text of
  // the field changes, so whatever listens inside the dialog keeps working.
  ['version', 'buildDate', 'copyright'].forEach((key) => {
    const field = document.querySelector('#aboutModal [data-plug-info="' + key + '"]');
    if (!field || field.getAttribute('data-filled') === '1') return;
    const value = info[key];
    field.textContent = (value === undefined || value === null) ? '' : String(value);
    field.setAttribute('data-filled', '1');
  });

  const trackName = info.trackname === '' || info.trackname === undefined || info.trackname === null
    ? 'Track with no name' : String(info.trackname);
  document.querySelectorAll('.track-name').forEach((el) => { el.textContent = trackName; });

  handleUIModeChange(info.dark);
}

function presetOption(text, className, disabled) {
  const option = document.createElement('option');
  option.textContent = text;
  if (disabled) {
    option.value = '';
    option.disabled = true;
  } else {
    option.value = text;
    option.className = className;
  }
  return option;
}

function onPresetList(names) {
  const select = byId('presets');
  if (!select) return;
  while (select.firstChild) select.removeChild(select.firstChild);
  select.appendChild(presetOption('Factory Presets', '', true));
  document.plugInfo.factoryPresets.forEach((name) => {
    select.appendChild(presetOption(String(name), 'factory-preset', false));
  });
  select.appendChild(presetOption('User Presets', '', true));
  names.forEach((name) => {
    select.appendChild(presetOption(String(name), 'user-preset', false));
  });
}

function onPresetChosen() {
  const select = byId('presets');
  const option = select.options[select.selectedIndex];
  if (!option || option.disabled) return;
  const tag = option.classList.contains('factory-preset') ? kMsgTagLoadFactoryPreset : kMsgTagLoadUserPreset;
  SAMFUI(tag, -1, option.value);
  const close = document.querySelector('#loadPresetModal .btn-close');
  if (close) close.click();
}

function cancelConfirmTimers() {
  confirmTimers.forEach((t) => clearTimeout(t));
  confirmTimers = [];
}

function onAnalysisDone() {
  noticeAnswered = false;
  advanceSentIn = null;
  cancelConfirmTimers();
  const percent = byId('learning-progress');
  const fill = byId('learning-progress-fill');
  setText(percent, '100%');
  setWidth(fill, '100%');
  setTimeout(() => hide(byId('learning-overlay')), 400);
}

function showConvergence(valueId, barId, convergence) {
  const n = Math.round((Number(convergence) || 0) * 100);
  const value = byId(valueId);
  const bar = byId(barId);
  setText(value, n + '%');
  setWidth(bar, n + '%');
}

function onAnalysisStatus(status) {
  if (status.notice === true && noticeAnswered) return;
  if (status.notice !== true) noticeAnswered = false;
  const msg = status.msg;
  if (advanceSentIn !== null && msg !== advanceSentIn) advanceSentIn = null;

  const overlay = byId('learning-overlay');
  const statusText = byId('learning-status');
  const percent = byId('learning-progress');
  const bar = byId('learning-progress-container');
  const fill = byId('learning-progress-fill');
  const analysis = byId('analysis-container');
  const target = byId('target-selection-container');
  const apply = byId('learning-confirm-btn');
  const noticeActions = byId('learning-notice-actions');

  show(overlay);

  // The workflow went back to idle on its own (the host changed its format): the
  // page says why and leaves the choice to the user.
  if (status.notice === true) {
    cancelConfirmTimers();
    setText(statusText, String(msg));
    hide(percent);
    hide(bar);
    hide(analysis);
    hide(target);
    hide(apply);
    show(noticeActions);
    return;
  }
  hide(noticeActions);

  if (msg === 'target_selection') {
    setText(statusText, 'Set LUFS Target');
    hide(percent);
    hide(bar);
    hide(analysis);
    show(target);
    hide(apply);
  } else if (msg === 'Analyzing...') {
    setText(statusText, 'Analyzing...');
    hide(percent);
    hide(bar);
    show(analysis);
    showConvergence('step1-val', 'step1-bar', status.thrust_conv);
    showConvergence('step2-val', 'step2-bar', status.limiter_conv);
    hide(target);
    hide(apply);
  } else if (msg === 'confirm') {
    setText(statusText, 'Analysis Complete');
    showConvergence('step1-val', 'step1-bar', 1);
    showConvergence('step2-val', 'step2-bar', 1);
    hide(target);
    confirmTimers.push(setTimeout(() => {
      hide(percent);
      hide(bar);
      hide(analysis);
      if (advanceSentIn !== 'confirm') show(apply);
    }, 800));
  } else {
    setText(statusText, String(msg));
    show(percent);
    show(bar);
    if (typeof status.pct === 'number' && !Number.isNaN(status.pct)) {
      const pct = Math.min(100, Math.max(0, status.pct));
      setText(percent, Math.round(pct) + '%');
      setWidth(fill, pct + '%');
    }
    hide(analysis);
    hide(target);
    hide(apply);
  }
}

/* ---- control values ------------------------------------------------------------------ */

function applyControlChange(message) {
  const tag = Number(message.tag);
  if (document.learning && tag >= 90 && tag <= 95) return;
  GetControlByMessageId(tag).forEach((c) => c.setValue(message.value));
}

window.addEventListener('ArbitraryMessage', (e) => OnArbitraryMessage(e.detail.tag, e.detail.value));

window.addEventListener('ControlChange', (e) => {
  if (!controlSetupComplete) {
    pendingControlChanges.push(e.detail);
    return;
  }
  applyControlChange(e.detail);
});

/* ---- the bypassed look ---------------------------------------------------------------- */

function showBypassed(on) {
  if (on === bypassedShown) return;
  bypassedShown = on;
  document.body.classList.toggle('bypass-on', on);
  const chart = document.chart;
  if (chart) {
    if (on && typeof chart.pause === 'function') chart.pause();
    if (!on && typeof chart.resume === 'function') chart.resume();
  }
}

/* ---- buttons, wired once the markup exists ---------------------------------------------- */

function stepTarget(deltaLufs) {
  const input = byId('knob-target-overlay');
  if (!input) return;
  let control = GetControlById('knob-target-overlay');
  if (Array.isArray(control)) control = control[0];
  if (!control) return;
  const next = Math.min(kTargetMaxLufs, Math.max(kTargetMinLufs, Number(input.value) + deltaLufs));
  control.setValue(control.toNormalized(next));
}

function onResetClicked() {
  noticeAnswered = true;
  advanceSentIn = null;
  cancelConfirmTimers();
  hide(byId('learning-confirm-btn'));
  hide(byId('learning-notice-actions'));
  show(byId('learning-progress-container'));
  const percent = byId('learning-progress');
  show(percent);
  setText(percent, '0%');
  const fill = byId('learning-progress-fill');
  if (fill) {
    fill.classList.add('no-transition');
    fill.style.width = '0%';
    requestAnimationFrame(() => fill.classList.remove('no-transition'));
  }
  show(byId('learning-overlay'));
  SAMFUI(kMsgTagAnalysis, -1, '1');
}

function onContinueClicked() {
  if (advanceSentIn === 'target_selection') return;
  advanceSentIn = 'target_selection';
  SAMFUI(kMsgTagAnalysis, -1, '1');
  hide(byId('target-selection-container'));
  show(byId('learning-progress-container'));
  const statusText = byId('learning-status');
  setText(statusText, 'Analyzing...');
}

function onNoticeClosed() {
  noticeAnswered = true;
  hide(byId('learning-notice-actions'));
  hide(byId('learning-overlay'));
  SAMFUI(kMsgTagAnalysis, -1, '0');
}

function onApplyClicked() {
  if (advanceSentIn === 'confirm') return;
  advanceSentIn = 'confirm';
  hide(byId('learning-confirm-btn'));
  SAMFUI(kMsgTagAnalysis, -1, '1');
}

function wireButtons() {
  const on = (id, type, handler) => {
    const el = byId(id);
    if (el) el.addEventListener(type, handler);
  };
  on('btn-reset', 'click', onResetClicked);
  on('btn-auto-eq', 'click', onResetClicked);
  on('learning-continue-btn', 'click', onContinueClicked);
  on('learning-confirm-btn', 'click', onApplyClicked);
  on('learning-record-again-btn', 'click', onResetClicked);
  on('learning-close-btn', 'click', onNoticeClosed);
  on('btn-target-plus-overlay', 'click', () => stepTarget(0.1));
  on('btn-target-minus-overlay', 'click', () => stepTarget(-0.1));
  on('btn-reset-meter', 'click', () => SAMFUI(kMsgTagResetMeters, -1, '1'));
  on('presets', 'change', onPresetChosen);

  window.addEventListener('ControlChange', (e) => {
    const tag = Number(e.detail.tag);
    if (tag === kCtrlTagBypassed) {
      showBypassed(Number(e.detail.value) >= 0.5);
      return;
    }
    const ids = {};
    ids[kCtrlTagMomentaryLoudness] = 'meter-mom-lufs';
    ids[kCtrlTagShortTermLoudness] = 'meter-short-lufs';
    ids[kCtrlTagIntegratedLoudness] = 'meter-int-lufs';
    const el = ids[tag] ? byId(ids[tag]) : null;
    setText(el, Number(e.detail.value).toFixed(1));
  });
}

document.addEventListener('DOMContentLoaded', () => {
  wireButtons();
  if (controlSetupPending) {
    controlSetupPending = false;
    window.dispatchEvent(new CustomEvent('ControlSetup', { detail: {} }));
  }
});

/* ---- setup wiring, once the controls exist ----------------------------------------------- */

function isIOS() {
  const ua = navigator.userAgent || '';
  return /iPad|iPhone|iPod/.test(ua) || ua.indexOf('iOS') !== -1 ||
    (navigator.platform === 'MacIntel' && navigator.maxTouchPoints > 1);
}

function sendResize(width, height) {
  SAMFUI(kMsgTagResize, -1, JSON.stringify({ x: width, y: height }));
}

// The handle's bounds and proportions, from the page's size at setup. A view
// may run the setup before it has given the page a size; the bounds then come
// with the first size it gives, and the handle does nothing until then.
function storeSizeBounds() {
  const root = document.documentElement;
  if (!(root.clientWidth > 0 && root.clientHeight > 0)) return false;
  document.uiratio = root.clientWidth / root.clientHeight;
  document.uiminwidth = root.clientWidth / 2;
  document.uimaxwidth = root.clientWidth * 2;
  return true;
}

function storeSizeBoundsOnceSized() {
  if (storeSizeBounds()) return;
  const onResize = () => {
    if (storeSizeBounds()) window.removeEventListener('resize', onResize);
  };
  window.addEventListener('resize', onResize);
}

function addResizeHandle() {
  const handle = document.createElement('div');
  handle.id = 'resize-handle';
  Object.assign(handle.style, {
    position: 'fixed',
    right: '0px',
    bottom: '0px',
    width: '48px',
    height: '48px',
    boxSizing: 'border-box',
    borderBottom: '8px solid ' + kPrimaryColor,
    borderRight: '8px solid ' + kPrimaryColor,
    zIndex: '100000',
  });
  let following = false;
  handle.addEventListener('mouseenter', () => { handle.style.cursor = 'nwse-resize'; });
  handle.addEventListener('mouseleave', () => { handle.style.cursor = 'initial'; });
  handle.addEventListener('pointerdown', (e) => {
    following = true;
    e.preventDefault();
  });
  document.addEventListener('pointerup', () => { following = false; });
  document.addEventListener('pointermove', (e) => {
    if (!following || !(document.uiratio > 0)) return;
    const x = Math.min(document.uimaxwidth, Math.max(document.uiminwidth, e.clientX));
    sendResize(x, x / document.uiratio);
  });
  document.body.appendChild(handle);
}

function wireChart(chart) {
  document.chart = chart;
  const light = document.documentElement.getAttribute('data-bs-theme') === 'light';
  if (typeof chart.addSpectrum === 'function') {
    chart.addSpectrum('eq', {
      zIndex: 2,
      scaleId: 'eqscale',
      isPeakHoldEnabled: false,
      isDecayEnabled: false,
      preferences: {
        lineColor: light ? kTertiaryColor : 'rgba(255,205,67,1)',
        lineWidth: 1,
        showFill: false,
        showPeak: false,
      },
    });
  }
  if (typeof chart.setTrail === 'function') chart.setTrail('eq', true, 500);
  const border = getComputedColor('--bs-border-color');
  if (typeof chart.updatePreferences === 'function') {
    chart.updatePreferences({
      grid: { normal: { width: 1, color: border }, emphasis: { width: 1, color: border } },
      frequencyMarker: { color: border },
      text: {
        color: getComputedColor('--bs-body-color'),
        normal: { family: 'Titillium Web, Arial, sans-serif', size: 12, weight: 'normal' },
      },
      background: 'rgba(var(--bs-body-bg-rgb), 0.7)',
      decayTime: 2000,
      spectrumPreferences: {
        input: { lineColor: kTertiaryColor, fillColor: 'rgba(255,67,205,0.1)', peakColor: 'rgba(255,67,205,1)' },
        output: { lineColor: 'rgb(67,255,205)', fillColor: 'rgba(255,67,205,0.1)', peakColor: 'rgba(67,255,205,1)' },
      },
    });
  }
  window.addEventListener('resize', () => {
    setTimeout(() => {
      if (typeof chart.updateEqPointLimits === 'function') chart.updateEqPointLimits();
    }, 10);
  });
  const element = chart.getDomElement ? chart.getDomElement() : byId('spectrum-chart');
  if (element) {
    element.addEventListener('dblclick', (e) => {
      const point = document.querySelector('.eq-control-point.d-none, .eq-control-point[hidden]');
      if (!point || typeof chart._xToFreq !== 'function') return;
      const rect = element.getBoundingClientRect();
      const freq = chart._xToFreq(e.clientX - rect.left);
      const level = chart._yToDb(e.clientY - rect.top, 'eqscale');
      const pointControl = point._iControlInstance;
      if (pointControl && typeof pointControl.enableAt === 'function') pointControl.enableAt(freq, level);
      setTimeout(() => {
        const shape = point.querySelector('.eq-shape-select');
        const q = shape && Number(shape.value) === 3 ? 3 : (shape && Number(shape.value) === 1 ? 2 : 0.7);
        if (pointControl && typeof pointControl.setQ === 'function') pointControl.setQ(q);
      }, 0);
      if (isIOS()) {
        setTimeout(() => {
          document.querySelectorAll('.eq-control-point').forEach((p) => {
            const box = p.querySelector('.eq-controls-container');
            if (box) box.classList.toggle('d-none', p !== point);
          });
        }, 50);
      }
    });
  }
  if (typeof chart.setTilt === 'function') chart.setTilt(0, 'eq');
  if (typeof chart.setTrail === 'function') chart.setTrail(true, 500);
  // The plug-in may have reported a bypass before the chart existed.
  if (bypassedShown && typeof chart.pause === 'function') chart.pause();
}

function firstControl(id) {
  const c = GetControlById(id);
  return Array.isArray(c) ? c[0] : c;
}

function wireSwitchLinking() {
  if (!byId('btn-linkio') || !byId('output-gain')) return;
  const link = firstControl('btn-linkio');
  const gain = firstControl('output-gain');
  if (!link || !gain) return;
  const follow = () => gain.setDisabled(link.getValue() === 1);
  byId('btn-linkio').addEventListener('change', follow);
  follow();
}

function wireSaturationButton() {
  const sw = byId('saturation-switch');
  const button = byId('btn-saturation');
  if (!sw || !button) return;
  if (sw.checked) button.classList.add('on');
  sw.addEventListener('change', () => {
    const control = firstControl('saturation-switch');
    button.classList.toggle('on', !!control && control.getValue() === 1);
  });
}

function wireAboutDialog() {
  const modal = byId('aboutModal');
  const select = byId('dark');
  const form = byId('preferences');
  if (modal && select) {
    modal.addEventListener('shown.bs.modal', () => {
      select.value = String(parseInt(document.plugInfo.dark, 10) || 0);
    });
  }
  if (select) {
    select.addEventListener('change', () => {
      const value = select.value;
      handleUIModeChange(value);
      document.plugInfo.dark = value;
      SAMFUI(kMsgTagSavePreferences, -1, JSON.stringify({ dark: value }));
    });
  }
  if (form) {
    form.addEventListener('submit', (e) => e.preventDefault());
    form.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      const ok = byId('aboutModalOk');
      if (ok) ok.click();
    });
  }
}

function wireViewportRepair() {
  const h0 = window.innerHeight;
  let keyboardShown = false;
  const repair = (dropFocus) => {
    setTimeout(() => {
      const active = document.activeElement;
      if (dropFocus && active && active.tagName === 'INPUT' && active.type === 'number') active.blur();
      window.scrollTo(0, 0);
      document.body.style.transform = '';
      document.documentElement.style.transform = '';
      const height = document.body.style.height;
      document.body.style.height = window.innerHeight + 'px';
      setTimeout(() => { document.body.style.height = height; }, 10);
    }, 100);
  };
  const viewport = window.visualViewport || window;
  viewport.addEventListener('resize', () => {
    const h = viewport.height !== undefined ? viewport.height : window.innerHeight;
    if (h < h0 - 150) {
      keyboardShown = true;
    } else if (keyboardShown) {
      keyboardShown = false;
      repair(true);
    } else if (h < 0.8 * h0) {
      repair(false);
    }
  });
}

window.addEventListener('ControlSetup', () => {
  if (document.readyState === 'loading') {
    controlSetupPending = true;
    return;
  }
  if (controlSetupComplete || controlSetupInProgress) return;
  controlSetupInProgress = true;

  storeSizeBoundsOnceSized();

  if (!isIOS()) addResizeHandle();

  const save = byId('savePresetModalOk');
  if (save) {
    save.addEventListener('click', () => {
      const name = byId('presetName');
      SAMFUI(kMsgTagSaveUserPreset, -1, name ? name.value : '');
    });
  }

  try {
    const query = window.matchMedia('(prefers-color-scheme: dark)');
    const follow = () => handleUIModeChange(document.plugInfo.dark);
    if (query.addEventListener) query.addEventListener('change', follow);
    else if (query.addListener) query.addListener(follow);
  } catch (e) {
    // A web view without media queries has no system preference to follow.
  }

  if (window.screen && window.screen.height < 900) sendResize(800, 600);

  const chartElement = byId('spectrum-chart');
  if (chartElement && chartElement._iControlInstance) wireChart(chartElement._iControlInstance);

  wireSwitchLinking();
  wireSaturationButton();
  wireAboutDialog();
  if (isIOS()) wireViewportRepair();

  controlSetupComplete = true;
  controlSetupInProgress = false;
  const pending = pendingControlChanges;
  pendingControlChanges = [];
  pending.forEach(applyControlChange);
});
