#!/usr/bin/env node
// The editor page's tests: the joined page in Debian's headless Chromium (through
// playwright-core, no browser download), driven by a scripted stand-in for the plug-in.
//
//   node tests/web/run.mjs                          run every test
//   TQ_UPDATE_SCREENSHOTS=1 node tests/web/run.mjs  rewrite the reference screenshots
//
// Needs web/node_modules (npm ci in web/, which scripts/setup does) and /usr/bin/chromium.
// HOME and the XDG folders point into build/test-home/page (harness.mjs) for the whole run.
// The whole run is bounded: past kRunLimitMs it stops and fails.

import fs from 'node:fs';
import { after } from 'node:test';
import { closeBrowser } from './harness.mjs';

const kRunLimitMs = 30 * 60 * 1000;

if (!fs.existsSync('/usr/bin/chromium')) {
  console.error('page tests: /usr/bin/chromium is missing (scripts/setup installs it)');
  process.exit(1);
}

const watchdog = setTimeout(() => {
  console.error(`page tests: still running after ${kRunLimitMs / 1000} s; stopping`);
  process.exit(1);
}, kRunLimitMs);
watchdog.unref();

after(async () => {
  await closeBrowser();
});

await import('./embed.test.mjs');
await import('./bridge.test.mjs');
await import('./controls.test.mjs');
await import('./app.test.mjs');
await import('./overlay.test.mjs');
await import('./chart.test.mjs');
await import('./screenshots.test.mjs');
await import('./pagebridge.test.mjs');
