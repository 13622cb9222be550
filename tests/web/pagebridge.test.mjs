// The editor page against the real plug-in: tq_pagebridge (tools/pagebridge) runs one plug-in
// instance with a generated programme playing through it and its idle timer ticking, and
// speaks the page protocol over a pipe. This file is the browser at the other end: it shows
// the page the plug-in loads, runs every script the plug-in evaluates, and hands back every
// message the page posts. A user then clicks through the analysis workflow, the presets and
// the colour preference, and the plug-in's own state, files and an independent loudness
// measurement (libebur128, inside the harness) are checked.
//
// The harness is found in build/ (scripts/test builds it first), or at $TQ_PAGEBRIDGE.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { closeBrowser, getBrowser, repoRoot, waitFor } from './harness.mjs';

const kBridgeBinary = process.env.TQ_PAGEBRIDGE || path.join(repoRoot, 'build', 'tools', 'pagebridge', 'tq_pagebridge');
const kTestTimeout = { timeout: 300000 };
// Generous for a 2-core machine that also runs Chromium: nothing here waits on a fixed delay.
const kStepMs = 60000;

// One running harness: the plug-in's side of the page protocol at the end of a pipe.
class PageBridge {
  constructor(settingsHome, args) {
    this.child = spawn(kBridgeBinary, args, {
      env: { ...process.env, XDG_DATA_HOME: settingsHome },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.log = '';
    this.scripts = [];      // waiting to be run in the page
    this.scriptLog = [];    // every script, in order
    this.sizes = [];
    this.problems = [];
    this.replies = new Map();
    this.nextId = 1;
    this.page = null;
    this.busy = false;
    this.exit = new Promise((resolve) => {
      this.child.on('exit', (code, signal) => {
        this.exited = { code, signal };
        for (const { reject } of this.replies.values()) reject(new Error('the harness ended: ' + this.describeExit()));
        this.replies.clear();
        resolve(this.exited);
      });
    });
    this.child.on('error', (e) => this.problems.push('harness: ' + e.message));
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (text) => { this.log += text; });
    this.child.stdin.on('error', () => {}); // a harness that has gone is reported by its exit
    this.document = new Promise((resolve) => { this.resolveDocument = resolve; });
    readline.createInterface({ input: this.child.stdout, crlfDelay: Infinity }).on('line', (line) => this.onLine(line));
  }

  describeExit() {
    const e = this.exited;
    return e ? (e.signal ? `signal ${e.signal}` : `exit code ${e.code}`) : 'still running';
  }

  onLine(line) {
    const message = JSON.parse(line);
    if (typeof message.load === 'string') {
      this.resolveDocument(message.load);
    } else if (typeof message.eval === 'string') {
      this.scripts.push(message.eval);
      this.scriptLog.push(message.eval);
      this.pump();
    } else if (Array.isArray(message.size)) {
      this.sizes.push(message.size);
    } else if (message.id !== undefined && this.replies.has(message.id)) {
      const { resolve, reject } = this.replies.get(message.id);
      this.replies.delete(message.id);
      if (message.error) reject(new Error(message.error));
      else resolve(message.reply);
    } else {
      this.problems.push('harness line not understood: ' + line.slice(0, 200));
    }
  }

  send(object) {
    if (!this.exited) this.child.stdin.write(JSON.stringify(object) + '\n');
  }

  request(command) {
    const id = this.nextId++;
    const reply = new Promise((resolve, reject) => this.replies.set(id, { resolve, reject }));
    this.send({ do: command, id });
    return reply;
  }

  report() {
    return this.request('report');
  }

  // The page that runs the plug-in's scripts: in arrival order, in batches, each on its own
  // so that one that throws is reported and the rest still run. Between two scripts the
  // page's pending microtasks run (its mutation observers among them), as they would
  // between two scripts a web view evaluates, so no state in a batch goes unseen.
  attach(page) {
    this.page = page;
    this.pump();
  }

  pump() {
    if (!this.page || this.busy || this.scripts.length === 0) return;
    this.busy = true;
    const batch = this.scripts.splice(0);
    this.page.evaluate(async (list) => {
      const errors = [];
      for (const script of list) {
        try {
          (0, eval)(script); // eslint-disable-line no-eval
        } catch (e) {
          errors.push(script.slice(0, 80) + ': ' + e);
        }
        await null;
      }
      return errors;
    }, batch).then((errors) => {
      for (const e of errors) this.problems.push('script: ' + e);
    }, (e) => {
      if (!this.closing) this.problems.push('evaluate: ' + e.message);
    }).finally(() => {
      this.busy = false;
      this.pump();
    });
  }

  // Every script received so far has run in the page.
  settled() {
    return waitFor(() => !this.busy && this.scripts.length === 0, 'the page to run the plug-in\'s scripts', kStepMs);
  }

  async quit() {
    this.closing = true;
    this.send({ do: 'quit' });
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 60000);
    await this.exit;
    clearTimeout(timer);
    return this.exited;
  }
}

// What the overlay shows, every time it changes: recorded in the page itself so that no
// state the plug-in passes through quickly is missed between two looks from here.
function recordOverlay() {
  window.__overlayLog = [];
  const snapshot = () => {
    const el = (id) => document.getElementById(id);
    const shown = (id) => !!el(id) && !el(id).classList.contains('d-none');
    return {
      overlay: shown('learning-overlay'),
      status: el('learning-status').textContent,
      percent: shown('learning-progress') ? el('learning-progress').textContent : null,
      analysis: shown('analysis-container') ? [el('step1-val').textContent, el('step2-val').textContent] : null,
      target: shown('target-selection-container'),
      apply: shown('learning-confirm-btn'),
    };
  };
  document.addEventListener('DOMContentLoaded', () => {
    const note = () => {
      const s = snapshot();
      const last = window.__overlayLog[window.__overlayLog.length - 1];
      if (!last || JSON.stringify(last) !== JSON.stringify(s)) window.__overlayLog.push(s);
    };
    note();
    new MutationObserver(note).observe(document.getElementById('learning-overlay'),
      { attributes: true, childList: true, characterData: true, subtree: true });
  });
}

// A fresh browser context showing the document the plug-in loaded into its view, wired to
// the harness as a host's web view is: IPlugSendMsg injected before the page's scripts,
// and a second ready signal 100 ms after the load event.
async function openEditor(bridge, folder) {
  const browser = await getBrowser();
  const context = await browser.newContext({ viewport: { width: 800, height: 600 }, colorScheme: 'light', timezoneId: 'UTC' });
  const page = await context.newPage();
  const problems = bridge.problems;
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('request', (r) => {
    if (!r.url().startsWith('file:') && !r.url().startsWith('data:')) problems.push('request: ' + r.url());
  });
  await context.route(/^(https?|wss?|ftp):/, (route) => route.abort());
  await page.exposeBinding('__tqPost', (_source, text) => bridge.send({ post: text }));
  await page.addInitScript(() => {
    window.IPlugSendMsg = (message) => { window.__tqPost(JSON.stringify(message)); };
    window.addEventListener('load', () => setTimeout(() => window.IPlugSendMsg({ msg: 'JSREADY' }), 100));
  });
  await page.addInitScript(recordOverlay);

  const documentFile = path.join(folder, 'editor.html');
  fs.writeFileSync(documentFile, await bridge.document);
  bridge.attach(page);
  await page.goto(pathToFileURL(documentFile).href);
  await waitFor(() => bridge.scriptLog.filter((s) => s.startsWith('SAMFD(-1,')).length >= 2, 'both ready handshakes', kStepMs);
  await bridge.settled();
  return { page, close: () => context.close() };
}

// Closes the page, then ends the harness; its log is shown when it did not end cleanly.
async function shutDown(bridge, editor) {
  bridge.closing = true;
  if (editor) await editor.close();
  const exited = await bridge.quit();
  if (exited.code !== 0) console.error(bridge.log);
}

function startBridge(settingsHome, args) {
  if (!fs.existsSync(kBridgeBinary)) {
    throw new Error(`${kBridgeBinary} is missing: build it first (scripts/build, target tq_pagebridge) or set TQ_PAGEBRIDGE`);
  }
  return new PageBridge(settingsHome, ['--limit-seconds', '150', ...args]);
}

function tempFolder() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-pagebridge-'));
  fs.mkdirSync(path.join(folder, 'xdg'));
  return folder;
}

const shownSelector = (id) => `#${id}:not(.d-none)`;

// Target selection, CONTINUE, the analysis, APPLY: the clicks of one run, once the
// recording has finished. Returns when the overlay has gone.
async function analyseAndApply(page) {
  await page.waitForSelector(shownSelector('target-selection-container'), { timeout: kStepMs });
  await page.click('#learning-continue-btn');
  await page.waitForSelector(shownSelector('learning-confirm-btn'), { timeout: kStepMs });
  await page.click('#learning-confirm-btn');
  await page.waitForSelector('#learning-overlay.d-none', { state: 'attached', timeout: kStepMs });
}

const paramValue = (report, name) => report.state.params.find((p) => p.name === name).value;
// A value typed on the page travels normalised, so it comes back within rounding of itself.
const near = (a, b) => Math.abs(a - b) < 1e-9;
const db = (gain) => 20 * Math.log10(gain);
const readout = async (page, id) => Number(await page.textContent('#' + id));

// Opens a dialog of the page as a host page would (no element of the page opens the two
// preset dialogs) and waits until it is fully shown.
function showModal(page, id) {
  return page.evaluate((modalId) => new Promise((resolve) => {
    const el = document.getElementById(modalId);
    el.addEventListener('shown.bs.modal', () => resolve(), { once: true });
    bootstrap.Modal.getOrCreateInstance(el).show(); // eslint-disable-line no-undef
  }), id);
}

const userPresets = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#presets option.user-preset')].map((o) => o.textContent));

describe('editor page on the real plug-in', () => {
  after(closeBrowser);

  test('record, choose the target, analyse, apply: the overlay follows, the meters read the output, the gains are applied', kTestTimeout, async (t) => {
    const folder = tempFolder();
    const bridge = startBridge(path.join(folder, 'xdg'), ['--paused', '--speed', '4']);
    let editor = null;
    try {
      editor = await openEditor(bridge, folder);
      const { page } = editor;

      // The plug-in's first state is recording; the overlay shows it before any audio.
      await page.waitForSelector(shownSelector('learning-overlay'), { timeout: kStepMs });
      await waitFor(async () => (await page.textContent('#learning-status')) === 'Recording...', 'the recording status', kStepMs);
      assert.equal(await page.textContent('#learning-progress'), '0%');

      // The host starts playing: ten seconds of programme are recorded.
      await bridge.request('play');
      await page.waitForSelector(shownSelector('target-selection-container'), { timeout: kStepMs });
      assert.equal(await page.inputValue('#knob-target-overlay'), '-14', 'the default target');

      // The user types a target of -16 LUFS.
      await page.fill('#knob-target-overlay', '-16');
      await page.press('#knob-target-overlay', 'Enter');
      await waitFor(async () => near(paramValue(await bridge.report(), 'Target Loudness'), -16), 'the target to reach the plug-in', kStepMs);

      await page.click('#learning-continue-btn');
      await page.waitForSelector(shownSelector('learning-confirm-btn'), { timeout: kStepMs });
      const confirmReport = await bridge.report();
      assert.equal(confirmReport.analysisState, 'confirm');
      await page.click('#learning-confirm-btn');
      await page.waitForSelector('#learning-overlay.d-none', { state: 'attached', timeout: kStepMs });

      // The overlay went through every state in order.
      const log = await page.evaluate(() => window.__overlayLog);
      const index = (what, predicate, from = 0) => {
        const i = log.findIndex((s, k) => k >= from && predicate(s));
        assert.ok(i >= 0, `the overlay never showed ${what}; it showed ${JSON.stringify(log.slice(from))}`);
        return i;
      };
      const recording = log.filter((s) => s.overlay && s.status === 'Recording...' && s.percent !== null)
        .map((s) => Number.parseInt(s.percent, 10));
      assert.ok(recording.length >= 10, `recording progress in ${recording.length} steps: ${recording}`);
      for (let i = 1; i < recording.length; i++) assert.ok(recording[i] >= recording[i - 1], `progress went back: ${recording}`);
      assert.ok(recording.some((p) => p > 0 && p < 50) && recording.some((p) => p >= 50 && p <= 100), `progress ${recording}`);
      const target = index('the target selection',
        (s) => s.status === 'Set LUFS Target' && s.target && s.percent === null && s.analysis === null && !s.apply);
      const analysing = index('the analysis bars', (s) => s.status === 'Analyzing...' && s.analysis !== null && !s.target, target);
      const analysisSteps = log.slice(analysing).filter((s) => s.status === 'Analyzing...' && s.analysis).map((s) => s.analysis);
      for (const [gain, limiter] of analysisSteps) {
        assert.match(gain, /^\d{1,3}%$/);
        assert.match(limiter, /^\d{1,3}%$/);
      }
      const complete = index('the confirmation',
        (s) => s.status === 'Analysis Complete' && s.analysis && s.analysis[0] === '100%' && s.analysis[1] === '100%', analysing);
      const apply = index('APPLY', (s) => s.apply && s.analysis === null && s.percent === null && !s.target, complete);
      index('the overlay gone after APPLY', (s) => !s.overlay && !s.apply, apply);
      assert.equal(log[log.length - 1].overlay, false);

      // The plug-in applied what it computed, with processing on and the workflow at rest.
      const applied = await bridge.report();
      assert.equal(applied.analysisState, 'idle');
      assert.equal(applied.processing, true);
      assert.equal(applied.state.is_processing, true);
      assert.equal(applied.state.thrust_gain, applied.state.calc_thrust_gain);
      assert.equal(applied.state.limiter_gain, applied.state.calc_limiter_gain);
      assert.ok(near(paramValue(applied, 'Target Loudness'), -16));

      // Measured independently: the output now sits at the target, under the ceiling.
      await bridge.request('measure');
      await waitFor(async () => (await bridge.report()).output.seconds >= 8, 'eight seconds of output', kStepMs);
      await bridge.settled();
      const measured = await bridge.report();
      const out = measured.output;
      const facts = `input ${measured.input.integratedLufs.toFixed(2)} LUFS, output ${out.integratedLufs.toFixed(2)} LUFS, ` +
        `true peak ${out.truePeakDbtp.toFixed(2)} dBTP, thrust ${db(applied.state.thrust_gain).toFixed(2)} dB, ` +
        `limiter ${db(applied.state.limiter_gain).toFixed(2)} dB`;
      assert.ok(Math.abs(out.integratedLufs - (-16)) <= 1.0, `output at the -16 LUFS target: ${facts}`);
      assert.ok(out.integratedLufs - measured.input.integratedLufs > 3, `louder than the programme: ${facts}`);
      assert.ok(out.truePeakDbtp <= -0.1 + 0.5, `under the -0.1 dB ceiling: ${facts}`);

      // The page's read-outs show the plug-in's meters of that output: the integrated one
      // restarted at APPLY, the harness's a moment later, both over the same steady programme.
      const integrated = await readout(page, 'meter-int-lufs');
      const shortTerm = await readout(page, 'meter-short-lufs');
      const momentary = await readout(page, 'meter-mom-lufs');
      const shown = `page: M ${momentary}, S ${shortTerm}, I ${integrated}; ${facts}, short-term ${out.shortTermLufs.toFixed(2)}`;
      assert.ok(Math.abs(integrated - out.integratedLufs) <= 1.0, `integrated read-out: ${shown}`);
      assert.ok(Math.abs(shortTerm - out.shortTermLufs) <= 3.0, `short-term read-out: ${shown}`);
      assert.ok(momentary > -40 && momentary < 0, `momentary read-out: ${shown}`);
      t.diagnostic(`${recording.length} recording steps, ${analysisSteps.length} analysis steps; ${shown}`);

      assert.deepEqual(bridge.problems, []);
    } finally {
      await shutDown(bridge, editor);
      fs.rmSync(folder, { recursive: true, force: true });
    }
    assert.equal(bridge.describeExit(), 'exit code 0');
  });

  test('presets saved and loaded by name (UTF-8, a hostile name refused) and the colour preference, read back by a new instance', kTestTimeout, async () => {
    const folder = tempFolder();
    const settingsHome = path.join(folder, 'xdg');
    const settings = path.join(settingsHome, 'TavrinQuorvane');
    const name = 'Mastér ☃ 東京 – 🎧 mix';
    const markupName = '<img src=x onerror="window.__pwned=1">';
    const escaping = '../../outside';
    let bridge = startBridge(settingsHome, ['--speed', '8']);
    let editor = null;
    try {
      editor = await openEditor(bridge, folder);
      const { page } = editor;
      await analyseAndApply(page);

      // TRIM typed in as 2.5 dB, saved under a name outside ASCII.
      await page.fill('#knob-trim-val', '2.5');
      await page.press('#knob-trim-val', 'Enter');
      await waitFor(async () => near(paramValue(await bridge.report(), 'Loudness Trim'), 2.5), 'the trim to reach the plug-in', kStepMs);
      const save = async (presetName) => {
        const lists = bridge.scriptLog.filter((s) => s.startsWith('SAMFD(200,')).length;
        await showModal(page, 'savePresetModal');
        await page.fill('#presetName', presetName);
        await page.click('#savePresetModalOk');
        await page.waitForSelector('#savePresetModal', { state: 'hidden' });
        // The plug-in answers every save attempt with the list it finds on disk.
        await waitFor(() => bridge.scriptLog.filter((s) => s.startsWith('SAMFD(200,')).length > lists, 'the preset list', kStepMs);
        await bridge.settled();
      };
      await save(name);
      const files = () => fs.readdirSync(settings, { encoding: 'buffer' }).map((b) => b.toString('hex')).sort();
      assert.ok(files().includes(Buffer.from(name + '.fxp', 'utf8').toString('hex')), 'the file is named by the UTF-8 bytes of the name');
      assert.deepEqual(await userPresets(page), [name]);

      // A name that would leave the settings folder is refused: nothing is written anywhere.
      const before = files();
      await save(escaping);
      assert.deepEqual(files(), before);
      assert.equal(fs.existsSync(path.join(folder, 'outside.fxp')), false);
      assert.equal(fs.existsSync(path.join(settingsHome, 'outside.fxp')), false);
      assert.deepEqual(await userPresets(page), [name]);

      // Markup in a name is only text: saved, listed as written, never run.
      await save(markupName);
      assert.deepEqual((await userPresets(page)).sort(), [name, markupName].sort());
      assert.equal(await page.evaluate(() => document.querySelectorAll('#presets img').length), 0);

      // The trim moves on; loading the preset brings 2.5 dB back, on the plug-in and the page.
      await page.fill('#knob-trim-val', '-3');
      await page.press('#knob-trim-val', 'Enter');
      await waitFor(async () => near(paramValue(await bridge.report(), 'Loudness Trim'), -3), 'the trim of -3 dB', kStepMs);
      const load = async (label) => {
        await showModal(page, 'loadPresetModal');
        await page.selectOption('#presets', { label });
        await page.waitForSelector('#loadPresetModal', { state: 'hidden' });
      };
      await load(name);
      await waitFor(async () => near(paramValue(await bridge.report(), 'Loudness Trim'), 2.5), 'the preset\'s trim', kStepMs);
      await bridge.settled();
      assert.equal(await page.inputValue('#knob-trim-val'), '2.5');
      // The factory preset "Empty" brings the defaults.
      await load('Empty');
      await waitFor(async () => near(paramValue(await bridge.report(), 'Loudness Trim'), 0), 'the default trim', kStepMs);
      await bridge.settled();
      assert.equal(await page.inputValue('#knob-trim-val'), '0');

      // Dark, chosen in the about box, is stored in preferences.json.
      await page.click('.footer .plug-logo');
      await page.waitForSelector('#aboutModal.show');
      await page.selectOption('#dark', '2');
      assert.equal(await page.getAttribute('html', 'data-bs-theme'), 'dark');
      const preferences = path.join(settings, 'preferences.json');
      await waitFor(() => fs.existsSync(preferences) && fs.readFileSync(preferences, 'utf8').includes('"dark":2'), 'preferences.json', kStepMs);
      assert.equal(fs.readFileSync(preferences, 'utf8'), '{"dark":2,"dbRange":-120,"tilt":0.0}');
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(bridge.problems, []);

      await shutDown(bridge, editor);
      editor = null;
      assert.equal(bridge.describeExit(), 'exit code 0');

      // A new instance on the same settings: the page opens dark, with both presets listed.
      bridge = startBridge(settingsHome, ['--paused']);
      editor = await openEditor(bridge, folder);
      assert.equal(await editor.page.getAttribute('html', 'data-bs-theme'), 'dark');
      assert.deepEqual((await userPresets(editor.page)).sort(), [name, markupName].sort());
      assert.deepEqual(bridge.problems, []);
    } finally {
      await shutDown(bridge, editor);
      fs.rmSync(folder, { recursive: true, force: true });
    }
    assert.equal(bridge.describeExit(), 'exit code 0');
  });
});
