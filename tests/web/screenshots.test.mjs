// Screenshots of the editor at its default, smallest and largest sizes in both colour modes,
// and of the analysis overlay, compared loosely with the references in screenshots/.
//
// Loosely, because text antialiasing and blur filters may differ by a shade between
// machines and Chromium builds: a pixel counts as different only when a channel is off by
// more than kChannelTolerance, and a shot fails only when more than kMaxDifferentFraction
// of its pixels differ. A layout change, a missing font or a wrong colour mode moves far
// more than that. TQ_UPDATE_SCREENSHOTS=1 rewrites the references; every run also leaves
// its shots to look at in build/page-shots, beside the editor's (build/editor-shots).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { closeBrowser, getBrowser, needlesAtRest, openEditor, nextFrame, pageDelay, repoRoot } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const referenceDir = path.join(here, 'screenshots');
const outputDir = path.join(repoRoot, 'build', 'page-shots');
fs.rmSync(outputDir, { recursive: true, force: true });
fs.mkdirSync(outputDir, { recursive: true });
const kChannelTolerance = 48;
const kMaxDifferentFraction = 0.02;
const update = process.env.TQ_UPDATE_SCREENSHOTS === '1';

const sizes = [
  { width: 800, height: 600 },
  { width: 400, height: 300 },
  { width: 1600, height: 1200 },
];
const shots = [];
for (const size of sizes) {
  for (const mode of ['light', 'dark']) {
    shots.push({ name: `main-${size.width}x${size.height}-${mode}`, size, mode, overlay: null });
  }
}
for (const mode of ['light', 'dark']) {
  shots.push({ name: `overlay-recording-800x600-${mode}`, size: sizes[0], mode, overlay: { msg: 'Recording...', pct: 42 } });
  shots.push({ name: `overlay-analysing-800x600-${mode}`, size: sizes[0], mode, overlay: { msg: 'Analyzing...', thrust_conv: 0.72, limiter_conv: 0.31, step: 2 } });
}

async function compare(actual, reference) {
  const browser = await getBrowser();
  const context = await browser.newContext();
  const page = await context.newPage();
  try {
    return await page.evaluate(async ([a, b, tolerance]) => {
      const load = (b64) => new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => resolve(img);
        img.onerror = reject;
        img.src = 'data:image/png;base64,' + b64;
      });
      const pixels = (img) => {
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const ctx = canvas.getContext('2d');
        ctx.drawImage(img, 0, 0);
        return ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      };
      const [ia, ib] = await Promise.all([load(a), load(b)]);
      if (ia.naturalWidth !== ib.naturalWidth || ia.naturalHeight !== ib.naturalHeight) {
        return { sameSize: false, fraction: 1 };
      }
      const pa = pixels(ia);
      const pb = pixels(ib);
      let different = 0;
      for (let i = 0; i < pa.length; i += 4) {
        if (Math.abs(pa[i] - pb[i]) > tolerance || Math.abs(pa[i + 1] - pb[i + 1]) > tolerance ||
            Math.abs(pa[i + 2] - pb[i + 2]) > tolerance) different += 1;
      }
      return { sameSize: true, fraction: different / (pa.length / 4) };
    }, [actual.toString('base64'), reference.toString('base64'), kChannelTolerance]);
  } finally {
    await context.close();
  }
}

describe('screenshots', () => {
  after(closeBrowser);

  for (const shot of shots) {
    test(shot.name, { timeout: 180000 }, async () => {
      const editor = await openEditor({
        state: 'idle',
        viewport: shot.size,
        info: { dark: shot.mode === 'dark' ? 2 : 1 },
      });
      const { page, plugin } = editor;
      try {
        plugin.meters = { gr: 1.5, m: -16.04, s: -14.46, i: -14.02 };
        await plugin.tick();
        if (shot.overlay) await plugin.sendStatus(shot.overlay);
        await plugin.drain();
        await page.evaluate(() => document.fonts.ready);
        await page.mouse.move(1, 1);
        await pageDelay(page, 800); // past the overlay's own timers
        await needlesAtRest(page);
        const fonts = await page.evaluate(() => [
          document.fonts.check('16px "Titillium Web"'),
          document.fonts.check('16px "Oxanium"'),
        ]);
        assert.deepEqual(fonts, [true, true], 'both embedded fonts are loaded');
        const png = await page.screenshot({ animations: 'disabled', caret: 'hide' });
        fs.writeFileSync(path.join(outputDir, shot.name + '.png'), png);
        assert.deepEqual(editor.problems, []);

        const referenceFile = path.join(referenceDir, shot.name + '.png');
        if (update) {
          fs.mkdirSync(referenceDir, { recursive: true });
          fs.writeFileSync(referenceFile, png);
          return;
        }
        assert.ok(fs.existsSync(referenceFile), `no reference ${referenceFile}; run with TQ_UPDATE_SCREENSHOTS=1 and look at it`);
        const result = await compare(png, fs.readFileSync(referenceFile));
        assert.ok(result.sameSize, 'same size as the reference');
        assert.ok(result.fraction <= kMaxDifferentFraction,
          `${(result.fraction * 100).toFixed(2)}% of the pixels differ from the reference (see ${outputDir})`);
      } finally {
        await editor.close();
      }
    });
  }
});
