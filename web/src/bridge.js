/*
 * Page bridge: the page's half of the conversation with the plug-in.
 *
 * The plug-in reaches the page by evaluating short calls (SPVFD, SCVFD, SCMFD, SAMFD, SMMFD);
 * the page answers by handing plain objects to IPlugSendMsg, which the host defines before
 * any script of ours runs. Between this bridge and the rest of the page stand three window
 * events: ControlChange, ArbitraryMessage and ControlSetup.
 *
 * Until the first parameter list arrives, values and events are queued; the list builds the
 * controls, replays the queues in arrival order and from then on every call acts at once.
 * The plug-in runs its whole ready handshake more than once per load, so everything here
 * takes a repeat without harm.
 *
 * Text travels as UTF-8: payload bytes are decoded as UTF-8 and text is encoded as UTF-8
 * before base64, so a preset name comes back to the plug-in byte for byte as it was sent.
 */

/* eslint-disable no-unused-vars */

var parameters = [];
var controls = [];
var paramQueue = [];
var eventQueue = [];
var scmfQueue = [];
var setupReady = false;

const DEBUG = false;

function debugLog() {
  if (DEBUG || window.__DEBUG) {
    console.log.apply(console, arguments);
  }
}

/* ---- text and base64 ---------------------------------------------------------------- */

// base64 text (standard alphabet, padded) to the text its bytes hold as UTF-8.
// Throws on text that is not base64.
function DecodeBase64Text(b64) {
  const binary = atob(String(b64));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder('utf-8').decode(bytes);
}

// Any text to the standard base64 of its UTF-8 bytes; every character can be sent.
function EncodeBase64Text(text) {
  const bytes = new TextEncoder().encode(String(text));
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

/* ---- sending to the plug-in --------------------------------------------------------- */

function sendToPlugin(message) {
  if (typeof IPlugSendMsg === 'function') {
    IPlugSendMsg(message);
  }
}

function SPVFUI(paramIdx, value) {
  sendToPlugin({ msg: 'SPVFUI', paramIdx: paramIdx, value: value });
}

function SAMFUI(msgTag, ctrlTag = -1, data = 0) {
  sendToPlugin({ msg: 'SAMFUI', msgTag: msgTag, ctrlTag: ctrlTag, data: EncodeBase64Text(String(data)) });
}

function SMMFUI(statusByte, dataByte1, dataByte2) {
  sendToPlugin({ msg: 'SMMFUI', statusByte: statusByte, dataByte1: dataByte1, dataByte2: dataByte2 });
}

function SSMFUI(data = 0) {
  sendToPlugin({ msg: 'SSMFUI', data: data });
}

function EPCFUI(paramIdx) {
  sendToPlugin({ msg: 'EPCFUI', paramIdx: paramIdx });
}

function CTXMFUI(paramIdx, x, y, dpr, ctrlTag = -1) {
  sendToPlugin({ msg: 'CTXMFUI', paramIdx: paramIdx, x: x, y: y, dpr: dpr, ctrlTag: ctrlTag });
}

/* ---- control registry --------------------------------------------------------------- */

function AddControl(controlObj) {
  if (!controlObj || typeof controlObj.getDomElement !== 'function') return;
  if (controls.indexOf(controlObj) !== -1) return;
  const el = controlObj.getDomElement();
  const id = el ? el.id : undefined;
  const duplicate = controls.some(function (c) {
    const cel = c.getDomElement();
    return (cel ? cel.id : undefined) === id &&
      c.getParamIdx() === controlObj.getParamIdx() &&
      c.getMessageIdx() === controlObj.getMessageIdx() &&
      c.constructor.name === controlObj.constructor.name;
  });
  if (duplicate) return;
  controls.push(controlObj);
}

function GetControlByParamId(id) {
  // Loose on purpose: markup attributes arrive as text.
  return controls.filter(function (c) { return c.getParamIdx() == id; }); // eslint-disable-line eqeqeq
}

function GetControlById(id) {
  const found = controls.filter(function (c) {
    const el = c.getDomElement();
    return el && el.id === id;
  });
  if (found.length === 0) return null;
  return found.length === 1 ? found[0] : found;
}

function GetControlByMessageId(id) {
  return controls.filter(function (c) { return c.getMessageIdx() == id; }); // eslint-disable-line eqeqeq
}

function GetParameterInfo(paramIdx) {
  for (let i = 0; i < parameters.length; i++) {
    if (parameters[i].id == paramIdx) return parameters[i]; // eslint-disable-line eqeqeq
  }
  return null;
}

// A value from the plug-in: shown on every control of the parameter except one under the
// user's pointer, and never sent back.
function OnParamChange(paramIdx, val) {
  GetControlByParamId(paramIdx).forEach(function (c) {
    if (c.isCaptured()) return;
    c.setInformHostOfParamChange(false);
    c.setValue(val);
    c.getDomElement().dispatchEvent(new Event('change'));
    c.setInformHostOfParamChange(true);
  });
}

function paramDataFromElement(el) {
  const attr = function (name) {
    const v = el.getAttribute(name);
    return v === null ? null : v;
  };
  return {
    id: attr('data-paramid'),
    min: attr('data-min'),
    max: attr('data-max'),
    default: attr('data-default'),
    step: attr('data-step'),
    displayType: attr('data-displaytype'),
    label: attr('data-label'),
  };
}

function SetupControls() {
  if (controls.length > 0) return;

  document.querySelectorAll('[data-messageid]').forEach(function (el) {
    const type = el.getAttribute('data-controltype');
    const messageId = el.getAttribute('data-messageid');
    if (type === 'segment-meter') {
      AddControl(new iSegmentMeter({
        id: el.id,
        minVal: el.getAttribute('data-minval'),
        maxVal: el.getAttribute('data-maxval'),
        zeroVal: el.getAttribute('data-zeroval'),
        decayTime: el.getAttribute('data-decaytime'),
        peakHold: el.getAttribute('data-peakhold'),
        nrSegments: el.getAttribute('data-nrsegments'),
        messageId: messageId,
      }));
    } else if (type === 'vumeter') {
      AddControl(new iNeedleVUMeter({
        id: el.id,
        ticks: el.getAttribute('data-ticks'),
        shape: el.getAttribute('data-shape'),
        redifabove: el.getAttribute('data-redifabove'),
        messageId: messageId,
      }));
    } else if (type === 'spectrum-chart') {
      try {
        document.chart = new iSpectrumChart({
          id: el.id,
          minDb: el.getAttribute('data-mindb'),
          maxDb: el.getAttribute('data-maxdb'),
          decayTime: el.getAttribute('data-decaytime'),
          messageId: messageId,
        });
        AddControl(document.chart);
      } catch (err) {
        console.error('Failed to initialize spectrum chart', err);
        document.chart = null;
      }
    }
  });

  document.querySelectorAll('[data-paramid]').forEach(function (el) {
    const paramData = paramDataFromElement(el);
    const type = el.getAttribute('data-controltype');
    const options = { id: el.id, paramData: paramData };
    switch (type) {
      case 'knob':
        AddControl(new iRotatingKnob({ id: el.id, inputValueId: el.id + '-val', paramData: paramData }));
        break;
      case 'vertical-fader':
        AddControl(new iVerticalFader({ id: el.id, inputValueId: el.id + '-val', paramData: paramData }));
        break;
      case 'eqcontrol':
        if (typeof ieqcontrol === 'function') AddControl(new ieqcontrol(options)); // eslint-disable-line new-cap, no-undef
        break;
      case 'switch':
        AddControl(new iSwitch(options));
        break;
      case 'radio':
        AddControl(new iRadio(options));
        break;
      case 'draggable-input':
        AddControl(new iDraggableInput(options));
        break;
      case 'select':
        AddControl(new iSelect(options));
        break;
      default:
        break;
    }
  });

  window.dispatchEvent(new CustomEvent('ControlSetup', { detail: {} }));
}

function deliverDescriptor(descriptor) {
  parameters.push(descriptor);
  GetControlByParamId(descriptor.id).forEach(function (c) { c.setParamData(descriptor); });
}

function raiseOrQueue(event) {
  if (setupReady) {
    window.dispatchEvent(event);
  } else {
    eventQueue.push(event);
  }
}

/* ---- calls from the plug-in --------------------------------------------------------- */

function SPVFD(paramIdx, val) {
  if (!setupReady) {
    paramQueue.push([paramIdx, val]);
    return;
  }
  OnParamChange(paramIdx, val);
}

function SCVFD(ctrlTag, val) {
  raiseOrQueue(new CustomEvent('ControlChange', { detail: { tag: ctrlTag, value: val } }));
}

function SCMFD(ctrlTag, msgTag, dataSize, msg) {
  if (msgTag === -1) {
    SetupControls();
    deliverDescriptor(JSON.parse(DecodeBase64Text(msg)));
    return;
  }
  if (!setupReady) {
    scmfQueue.push([ctrlTag, msgTag, dataSize, msg]);
  }
  // After setup the page has no use for control messages.
}

function SAMFD(msgTag, dataSize, msg) {
  let payload = null;
  try {
    payload = JSON.parse(DecodeBase64Text(msg));
  } catch (e) {
    payload = null;
  }

  if (payload !== null && typeof payload === 'object' && payload.id === 'params') {
    SetupControls();
    const list = payload.params;
    if (!Array.isArray(list)) {
      throw new TypeError('parameter list without a params array');
    }
    list.forEach(deliverDescriptor);

    if (!setupReady) {
      setupReady = true;
      const values = paramQueue.splice(0, paramQueue.length);
      values.forEach(function (pair) { OnParamChange(pair[0], pair[1]); });
      const events = eventQueue.splice(0, eventQueue.length);
      events.forEach(function (ev) { window.dispatchEvent(ev); });
      const calls = scmfQueue.splice(0, scmfQueue.length);
      calls.forEach(function (c) { SCMFD(c[0], c[1], c[2], c[3]); });
    }
  }

  raiseOrQueue(new CustomEvent('ArbitraryMessage', { detail: { tag: msgTag, value: msg } }));
}

function SMMFD(statusByte, dataByte1, dataByte2) {
  debugLog('SMMFD', statusByte, dataByte1, dataByte2);
}

function SSMFD(offset, size, msg) {
  debugLog('SSMFD', offset, size, msg);
}

/* ---- page ready --------------------------------------------------------------------- */

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', function () { sendToPlugin({ msg: 'JSREADY' }); });
} else {
  sendToPlugin({ msg: 'JSREADY' });
}

/* ---- host context menu -------------------------------------------------------------- */

document.addEventListener('contextmenu', function (e) {
  let paramIdx = -1;
  for (let node = e.target; node && node !== document; node = node.parentNode) {
    if (node.nodeType !== 1) continue;
    if (node.getAttribute('data-vst3-contextmenu') === '0') return;
    if (node._iControlInstance) {
      paramIdx = node._iControlInstance.getParamIdx();
      break;
    }
    if (node.hasAttribute('data-paramid')) {
      paramIdx = parseInt(node.getAttribute('data-paramid'), 10);
      break;
    }
  }
  if (!(paramIdx >= 0)) return;
  e.preventDefault();
  const root = document.documentElement.getBoundingClientRect();
  CTXMFUI(paramIdx, e.clientX - root.left, e.clientY - root.top, window.devicePixelRatio || 1);
});

/* ---- size observation for web views without ResizeObserver -------------------------- */

if (typeof window.ResizeObserver === 'undefined') {
  window.ResizeObserver = class {
    constructor(callback) {
      this.callback = callback;
      this.watched = [];
      this.timer = null;
    }

    observe(target) {
      if (this.watched.some(function (w) { return w.target === target; })) return;
      const entry = { target: target, width: target.offsetWidth, height: target.offsetHeight };
      this.watched.push(entry);
      if (this.timer === null) {
        this.timer = setInterval(this.poll.bind(this), 200);
      }
      this.callback([this.entryFor(entry)], this);
    }

    unobserve(target) {
      this.watched = this.watched.filter(function (w) { return w.target !== target; });
      if (this.watched.length === 0) this.disconnect();
    }

    disconnect() {
      this.watched = [];
      if (this.timer !== null) {
        clearInterval(this.timer);
        this.timer = null;
      }
    }

    entryFor(w) {
      return { target: w.target, contentRect: { top: 0, left: 0, width: w.width, height: w.height } };
    }

    poll() {
      const changed = [];
      this.watched.forEach(function (w) {
        const width = w.target.offsetWidth;
        const height = w.target.offsetHeight;
        if (width !== w.width || height !== w.height) {
          w.width = width;
          w.height = height;
          changed.push(this.entryFor(w));
        }
      }, this);
      if (changed.length) this.callback(changed, this);
    }
  };
}
