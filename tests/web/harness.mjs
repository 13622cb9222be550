// A scripted stand-in for the plug-in's side of the page protocol, driving the real page in
// headless Chromium: it receives what the page posts through IPlugSendMsg, keeps the
// plug-in's parameter values and analysis workflow, and calls the page's functions with the
// script texts the plug-in would evaluate (SAMFD, SPVFD, SCVFD).

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
const requireFromWeb = createRequire(path.join(repoRoot, 'web', 'package.json'));
const { chromium } = requireFromWeb('playwright-core');

export const kChromiumArgs = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// The four parameters the plug-in describes to its page (a host lists a fifth, Host Bypass,
// which the page never sees).
export const kParams = [
  { id: 0, name: 'Target Loudness', type: 'float', min: -30, max: -5, default: -14, step: 0.1, label: 'LUFS' },
  { id: 1, name: 'Loudness Trim', type: 'float', min: -6, max: 6, default: 0, step: 0.1, label: 'dB' },
  { id: 2, name: 'Ceiling', type: 'float', min: -6, max: 0, default: -0.1, step: 0.1, label: 'dB' },
  { id: 3, name: 'Bypass', type: 'bool', min: 0, max: 1, default: 0, step: 1, label: '' },
];

export function normalise(paramIdx, value) {
  const p = kParams[paramIdx];
  return Math.min(1, Math.max(0, (value - p.min) / (p.max - p.min)));
}

export function denormalise(paramIdx, value) {
  const p = kParams[paramIdx];
  return p.min + (p.max - p.min) * value;
}

// The plug-in writes JSON with its object keys in ascending order and no blanks.
export function sortedJson(value) {
  if (Array.isArray(value)) return '[' + value.map(sortedJson).join(',') + ']';
  if (value !== null && typeof value === 'object') {
    return '{' + Object.keys(value).sort().map((k) => JSON.stringify(k) + ':' + sortedJson(value[k])).join(',') + '}';
  }
  return JSON.stringify(value);
}

function base64Of(text) {
  return Buffer.from(text, 'utf8').toString('base64');
}

// printf's "%f": six decimals.
function f6(x) {
  return Number(x).toFixed(6);
}

// The standard library's text-to-integer reading: blanks, sign, digits; 0 when none.
function atoi(text) {
  const m = /^\s*([+-]?\d+)/.exec(text);
  return m ? parseInt(m[1], 10) : 0;
}

// The browser, the plug-in's core in the page bridge and whatever they start keep what they
// write "for the user" (Chromium's profile and crash folders, dconf's cache, the plug-in's
// settings) in a home of the tests' own under the build tree, emptied at the start of each
// run: never in the user's home. Set on this process, so every child inherits it.
export const testHome = path.join(repoRoot, 'build', 'test-home', 'page');
fs.rmSync(testHome, { recursive: true, force: true });
for (const [name, folder] of [
  ['HOME', 'home'], ['XDG_DATA_HOME', 'data'], ['XDG_CONFIG_HOME', 'config'],
  ['XDG_CACHE_HOME', 'cache'], ['XDG_STATE_HOME', 'state'], ['XDG_RUNTIME_DIR', 'runtime'],
]) {
  const dir = path.join(testHome, folder);
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  process.env[name] = dir;
}

let browserPromise = null;

export function getBrowser() {
  if (!browserPromise) {
    browserPromise = chromium.launch({
      executablePath: '/usr/bin/chromium', headless: true, args: kChromiumArgs, timeout: 120000, env: { ...process.env },
    });
  }
  return browserPromise;
}

export async function closeBrowser() {
  if (browserPromise) {
    const browser = await browserPromise;
    browserPromise = null;
    await browser.close();
  }
}

let builtPage = null;

// The page under test, joined from web/src exactly as the build joins it.
export async function pageFile() {
  if (!builtPage) {
    const { buildPage } = await import(pathToFileURL(path.join(repoRoot, 'web', 'build.mjs')).href);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-page-'));
    process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
    builtPage = path.join(dir, 'page.html');
    fs.writeFileSync(builtPage, buildPage());
  }
  return builtPage;
}

export class PluginStandIn {
  constructor(page, options = {}) {
    this.page = page;
    this.values = kParams.map((p) => p.default);
    this.state = options.state || 'idle';
    this.stateHistory = [this.state];
    this.recordPos = 0;
    this.recordLength = 441000;
    this.thrustConv = 0;
    this.limiterConv = 0;
    this.processing = false;
    // The text of the notice the plug-in repeats while its workflow stands idle after a
    // change of format, until the page's next command; null when there is none.
    this.notice = null;
    this.presets = options.presets ? options.presets.slice() : [];
    this.info = Object.assign({
      manufacturer: 'Tavrin',
      name: 'TavrinQuorvane',
      version: '1.0.1',
      copyright: 'Copyright 2026 Tavrin',
      buildDate: 'Aug  3 2026',
      width: 800,
      height: 600,
      trackname: '',
      dark: 0,
      tilt: 0.0,
      dbRange: -120,
      numChans: 2,
      factoryPresets: ['Empty'],
    }, options.info || {});
    this.autoHandshake = options.autoHandshake !== false;
    // The host's own bypass, which the page never sees but in the bypassed state the
    // plug-in reports: both switches together, sent on opening and whenever it changes.
    this.hostBypass = !!options.hostBypass;
    this.bypassedSent = null;
    this.meters = { gr: 0, m: -120, s: -120, i: -70 };

    this.received = [];
    this.commands = [];
    this.resizes = [];
    this.contextMenus = [];
    this.loadedUserPresets = [];
    this.loadedFactoryPresets = [];
    this.savedPreferences = [];
    this.meterResets = 0;
    this.handshakes = 0;
    this.scriptErrors = [];
    this.queue = Promise.resolve();
    this.idleTimer = null;
  }

  async install() {
    await this.page.exposeBinding('__tqPost', (_source, text) => this.onPost(text));
    await this.page.addInitScript(() => {
      // What the host injects before the page's own scripts: the message function, and a
      // load listener that reports ready once more, 100 ms after the load event.
      window.IPlugSendMsg = (message) => { window.__tqPost(JSON.stringify(message)); };
      window.addEventListener('load', () => setTimeout(() => {
        if (typeof window.IPlugSendMsg === 'function') window.IPlugSendMsg({ msg: 'JSREADY' });
      }, 100));
      window.__controlSetupCount = 0;
      window.addEventListener('ControlSetup', () => { window.__controlSetupCount += 1; });
    });
  }

  // Script calls run one after another, in the order the plug-in makes them.
  run(step) {
    this.queue = this.queue.then(step).catch((e) => { this.scriptErrors.push(e); });
    return this.queue;
  }

  evaluate(script) {
    return this.run(() => this.page.evaluate(script));
  }

  async drain() {
    let seen;
    do {
      seen = this.queue;
      await seen;
    } while (seen !== this.queue);
  }

  onPost(text) {
    const message = JSON.parse(text);
    this.received.push(message);
    switch (message.msg) {
      case 'JSREADY':
        this.handshakes += 1;
        if (this.autoHandshake) this.run(() => this.onWebContentLoaded());
        break;
      case 'SPVFUI':
        if (kParams[message.paramIdx]) this.values[message.paramIdx] = denormalise(message.paramIdx, message.value);
        // The plug-in's next idle tick reports the bypassed state if the page's BYPASS changed it.
        if (message.paramIdx === 3) this.run(() => this.sendBypassedIfChanged());
        break;
      case 'SAMFUI': {
        const bytes = Buffer.from(message.data, 'base64');
        this.onMessage(message.msgTag, bytes.toString('utf8'), bytes);
        break;
      }
      case 'CTXMFUI':
        this.contextMenus.push(message);
        break;
      default:
        break;
    }
  }

  sentValues(paramIdx) {
    return this.received.filter((m) => m.msg === 'SPVFUI' && m.paramIdx === paramIdx).map((m) => m.value);
  }

  commandsWithTag(tag) {
    return this.commands.filter((c) => c.tag === tag);
  }

  /* ---- plug-in to page ---- */

  arbitraryScript(tag, text) {
    const b64 = base64Of(text);
    return `SAMFD(${tag}, ${b64.length + 1}, "${b64}")`;
  }

  sendArbitrary(tag, text) {
    return this.evaluate(this.arbitraryScript(tag, text));
  }

  sendParamValue(paramIdx, value) {
    return this.evaluate(`SPVFD(${paramIdx}, ${f6(normalise(paramIdx, value))})`);
  }

  sendControlValue(tag, value) {
    return this.evaluate(`SCVFD(${tag}, ${f6(value)})`);
  }

  sendParamList() {
    const params = kParams.map((p) => ({
      default: p.default, displayType: 0, id: p.id, label: p.label, max: p.max, min: p.min,
      name: p.name, rate: 'control', step: p.step, type: p.type,
    }));
    return this.sendArbitrary(-1, sortedJson({ id: 'params', params }));
  }

  sendPluginInfo() {
    return this.sendArbitrary(-2, sortedJson(this.info));
  }

  sendPresetList() {
    return this.sendArbitrary(200, sortedJson(this.presets));
  }

  sendStatus(record) {
    return this.sendArbitrary(-901, sortedJson(record));
  }

  sendDone() {
    return this.sendArbitrary(-900, sortedJson({ msg: 'done' }));
  }

  bypassed() {
    return this.values[3] >= 0.5 || this.hostBypass;
  }

  // Called inside run(): what OnUIOpen always sends and OnIdle sends when it changed.
  async sendBypassedIfChanged(always = false) {
    const on = this.bypassed();
    if (!always && on === this.bypassedSent) return;
    this.bypassedSent = on;
    await this.page.evaluate(`SCVFD(1005, ${f6(on ? 1 : 0)})`);
  }

  // The host's bypass switched (or a state restored with it), reported as the next idle tick would.
  setHostBypass(on) {
    this.hostBypass = on;
    return this.run(() => this.sendBypassedIfChanged());
  }

  // A host's restore: the page's BYPASS value and the host's bypass both replaced, then
  // reported as the plug-in does, the value first and the bypassed state at the next tick.
  restore({ bypass, hostBypass }) {
    this.values[3] = bypass ? 1 : 0;
    this.hostBypass = hostBypass;
    return this.run(async () => {
      await this.page.evaluate(`SPVFD(3, ${f6(this.values[3])})`);
      await this.sendBypassedIfChanged();
    });
  }

  async onWebContentLoaded() {
    await this.page.evaluate(this.arbitraryScript(-1, sortedJson({
      id: 'params',
      params: kParams.map((p) => ({
        default: p.default, displayType: 0, id: p.id, label: p.label, max: p.max, min: p.min,
        name: p.name, rate: 'control', step: p.step, type: p.type,
      })),
    })));
    await this.onUIOpen();
  }

  async onUIOpen() {
    for (let i = 0; i < kParams.length; i++) {
      await this.page.evaluate(`SPVFD(${i}, ${f6(normalise(i, this.values[i]))})`);
    }
    await this.page.evaluate(this.arbitraryScript(-2, sortedJson(this.info)));
    await this.page.evaluate(this.arbitraryScript(200, sortedJson(this.presets)));
    const record = this.statusRecord();
    if (record) {
      await this.page.evaluate(this.arbitraryScript(-901, sortedJson(record)));
    } else {
      await this.page.evaluate(this.arbitraryScript(-900, sortedJson({ msg: 'done' })));
    }
    await this.sendBypassedIfChanged(true);
  }

  statusRecord() {
    switch (this.state) {
      case 'recording':
        return { msg: 'Recording...', pct: this.recordLength > 0 ? 100 * this.recordPos / this.recordLength : 0 };
      case 'target_selection':
        return { msg: 'target_selection' };
      case 'running':
        return { limiter_conv: this.limiterConv, msg: 'Analyzing...', step: 1, thrust_conv: this.thrustConv };
      case 'confirm':
        return { msg: 'confirm' };
      case 'idle':
        return this.notice === null ? null : { msg: this.notice, notice: true };
      default:
        return null;
    }
  }

  // One tick of the idle timer with the editor open.
  tick() {
    return this.run(async () => {
      const m = this.meters;
      await this.page.evaluate(`SCVFD(108, ${f6(m.gr)})`);
      await this.page.evaluate(`SCVFD(1001, ${f6(Math.max(m.m, -120))})`);
      await this.page.evaluate(`SCVFD(1002, ${f6(Math.max(m.s, -120))})`);
      await this.page.evaluate(`SCVFD(1003, ${f6(Math.max(m.i, -120))})`);
      await this.sendBypassedIfChanged();
      if (this.state === 'apply') {
        this.processing = true;
        this.setState('idle');
        await this.page.evaluate(this.arbitraryScript(-900, sortedJson({ msg: 'done' })));
        return;
      }
      const record = this.statusRecord();
      if (record) await this.page.evaluate(this.arbitraryScript(-901, sortedJson(record)));
    });
  }

  // The idle timer, running on its own; a tick is skipped while the previous one is still
  // being evaluated, as a busy main thread would delay it.
  startIdle(intervalMs = 20) {
    this.stopIdle();
    let busy = false;
    this.idleTimer = setInterval(() => {
      if (busy) return;
      busy = true;
      this.tick().then(() => { busy = false; });
    }, intervalMs);
  }

  stopIdle() {
    if (this.idleTimer) clearInterval(this.idleTimer);
    this.idleTimer = null;
  }

  setState(state) {
    this.state = state;
    this.stateHistory.push(state);
  }

  // The host changes its format: a workflow past its recording goes back to idle with the
  // notice `text`; the recording (restarted) and idle keep no notice.
  changeFormat(text) {
    if (['target_selection', 'running', 'confirm'].includes(this.state)) {
      this.setState('idle');
      this.notice = text;
    }
  }

  /* ---- page to plug-in: the commands of OnMessage ---- */

  onMessage(tag, text) {
    this.commands.push({ tag, text });
    switch (tag) {
      case -900: {
        const n = atoi(text);
        if (n === 0 || n === 1) this.notice = null;
        if (n === 0) {
          this.setState('idle');
        } else if (n === 1) {
          if (this.state === 'confirm') {
            this.setState('apply');
          } else if (this.state === 'target_selection') {
            this.setState('running');
          } else {
            this.processing = false;
            this.recordPos = 0;
            this.setState('recording');
          }
        }
        break;
      }
      case -99:
        this.resizes.push(JSON.parse(text));
        break;
      case 100:
        this.loadedFactoryPresets.push(text);
        if (text === 'Empty') {
          this.values = kParams.map((p) => p.default);
          for (let i = 0; i < kParams.length; i++) this.sendParamValue(i, this.values[i]);
        }
        break;
      case 101:
        this.loadedUserPresets.push(text);
        break;
      case 102:
        if (!this.presets.includes(text)) this.presets.push(text);
        this.presets.sort();
        this.sendPresetList();
        break;
      case 999:
        this.savedPreferences.push(JSON.parse(text));
        break;
      case 1004:
        this.meterResets += 1;
        break;
      default:
        break;
    }
  }
}

// Opens the editor page in a fresh browser context with the stand-in plug-in attached, and
// collects everything that should not happen: console errors, page errors and any request
// that leaves the page.
export async function openEditor(options = {}) {
  const browser = await getBrowser();
  const context = await browser.newContext({
    viewport: options.viewport || { width: 800, height: 600 },
    colorScheme: options.colorScheme || 'light',
    timezoneId: 'UTC',
    reducedMotion: options.reducedMotion || 'no-preference',
  });
  const page = await context.newPage();
  const problems = [];
  const outsideRequests = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  page.on('pageerror', (e) => problems.push('page error: ' + (process.env.TQ_PAGE_STACKS ? e.stack : e.message)));
  page.on('request', (r) => {
    const url = r.url();
    if (!url.startsWith('file:') && !url.startsWith('data:')) outsideRequests.push(url);
  });
  await context.route(/^(https?|wss?|ftp):/, (route) => route.abort());

  const plugin = new PluginStandIn(page, options);
  await plugin.install();
  if (options.beforeLoad) await options.beforeLoad(page);
  await page.goto(pathToFileURL(await pageFile()).href);
  if (plugin.autoHandshake) {
    await waitFor(() => plugin.handshakes >= 2, 'both ready signals');
  }
  await plugin.drain();
  // The "done" record of an opening outside an analysis hides the overlay 400 ms later;
  // records sent before that would be hidden with it.
  if (plugin.autoHandshake && plugin.statusRecord() === null) await pageDelay(page, 450);
  await nextFrame(page);

  const close = async () => {
    plugin.stopIdle();
    await plugin.drain();
    await context.close();
  };
  return { page, plugin, problems, outsideRequests, close };
}

export async function waitFor(predicate, what, timeoutMs = 60000) {
  const start = Date.now();
  while (!(await predicate())) {
    if (Date.now() - start > timeoutMs) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 10));
  }
}

// Waits on a timer in the page itself. The browser runs timers in the order they fall due,
// so every page timer due before this one has run when it returns, however slow the machine.
export function pageDelay(page, ms) {
  return page.evaluate((delay) => new Promise((r) => setTimeout(r, delay)), ms);
}

// Waits until the VU needles, which ease a step per frame, move less than a hundredth of a
// degree from one frame to the next.
export async function needlesAtRest(page) {
  const angles = () => page.evaluate(() => [...document.querySelectorAll('.needle')]
    .map((n) => Number(/rotate\(([-\d.e]+)/.exec(n.getAttribute('transform') || 'rotate(0')[1])));
  let last = await angles();
  await waitFor(async () => {
    await nextFrame(page);
    const now = await angles();
    const still = now.every((a, i) => Math.abs(a - last[i]) < 0.01);
    last = now;
    return still;
  }, 'the needles to come to rest');
}

export function nextFrame(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
}
