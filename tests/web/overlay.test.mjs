// The analysis overlay's covering: blurred where the view draws a backdrop blur, the page's
// own background, opaque, where it does not (the Linux editor's WebKitGTK marks the root
// with no-backdrop-blur), in light and dark mode. The pixels of a real WebKitGTK editor are
// tested in tests/platform/linux (EditorHostTest).

import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { closeBrowser, openEditor, pageDelay } from './harness.mjs';

const kTimeout = { timeout: 180000 };

describe('analysis overlay', () => {
  after(closeBrowser);

  test('where no blur is drawn the settled overlay is the page background, opaque, in both modes', kTimeout, async () => {
    const cases = [
      { name: 'light', dark: 1, background: 'rgb(255, 255, 255)' },
      { name: 'dark', dark: 2, background: 'rgb(34, 34, 34)' },
    ];
    for (const c of cases) {
      const editor = await openEditor({ state: 'recording', info: { dark: c.dark } });
      const { page } = editor;
      try {
        const covering = () => page.evaluate(() => {
          const style = getComputedStyle(document.getElementById('learning-overlay'));
          return {
            shown: !document.getElementById('learning-overlay').classList.contains('d-none'),
            background: style.backgroundColor,
            blur: style.backdropFilter,
            opacity: style.opacity,
          };
        });
        // Past the 0.6 s entrance.
        await pageDelay(page, 700);
        assert.deepEqual(await covering(), { shown: true, background: 'rgba(0, 0, 0, 0)', blur: 'blur(10px)', opacity: '1' },
          `${c.name}: Chromium draws the blur over the page`);
        await page.evaluate(() => document.documentElement.classList.add('no-backdrop-blur'));
        assert.deepEqual(await covering(), { shown: true, background: c.background, blur: 'blur(10px)', opacity: '1' },
          `${c.name}: marked as drawing no blur`);
        assert.deepEqual(editor.problems, []);
      } finally {
        await editor.close();
      }
    }
  });
});
