#!/usr/bin/env node
// Joins the page's parts (web/src) with Bootstrap and the two fonts into the one
// self-contained HTML document that the plug-in embeds: every script, style, font and image
// is inline, so the page fetches nothing.
//
//   node web/build.mjs OUT.html
//
// The output depends only on the sources and the locked packages (no dates, no paths), so
// the embedded constant changes only when the page does.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const kMaxPageBytes = 1024 * 1024;

function fail(message) {
  console.error('build.mjs: ' + message);
  process.exit(1);
}

function readSource(name) {
  return fs.readFileSync(path.join(here, 'src', name), 'utf8');
}

function packageFile(relative) {
  const file = path.join(here, 'node_modules', relative);
  if (!fs.existsSync(file)) fail(`${relative} is missing; run "npm ci" in web/ first`);
  return file;
}

function dataUrl(mime, bytes) {
  return `data:${mime};base64,${Buffer.from(bytes).toString('base64')}`;
}

function scriptElement(name, js) {
  // Inside a script element only "</script" would end it early.
  if (/<\/script/i.test(js)) fail(`${name} contains "</script"`);
  return `<script>\n${js.trim()}\n</script>`;
}

function styleElement(name, css) {
  if (/<\/style/i.test(css)) fail(`${name} contains "</style"`);
  return `<style>\n${css.trim()}\n</style>`;
}

function withoutSourceMap(text) {
  return text.replace(/\n?\/[/*]# sourceMappingURL=[^\n]*/g, '');
}

function cssComment(text) {
  if (text.includes('*/')) fail('a licence text would end its comment early');
  return `/*\n${text.trim()}\n*/`;
}

export function buildPage() {
  const bootstrapCss = withoutSourceMap(fs.readFileSync(packageFile('bootstrap/dist/css/bootstrap.min.css'), 'utf8'));
  const bootstrapJs = withoutSourceMap(fs.readFileSync(packageFile('bootstrap/dist/js/bootstrap.bundle.min.js'), 'utf8'));

  const oxanium = fs.readFileSync(packageFile('@fontsource/oxanium/files/oxanium-latin-400-normal.woff'));
  const titillium = fs.readFileSync(packageFile('@fontsource/titillium-web/files/titillium-web-latin-400-normal.woff2'));
  const oxaniumLicence = fs.readFileSync(packageFile('@fontsource/oxanium/LICENSE'), 'utf8');
  const titilliumLicence = fs.readFileSync(packageFile('@fontsource/titillium-web/LICENSE'), 'utf8');

  // The spectrum chart lives in its own file; a page without one still defines everything
  // the other scripts look for.
  const chartFile = path.join(here, 'src', 'frequency-chart.js');
  const chartJs = fs.existsSync(chartFile)
    ? fs.readFileSync(chartFile, 'utf8')
    : '/* This page carries no spectrum chart. */';

  const fonts = readSource('fonts.css')
    .replace('{{FONT_OXANIUM_WOFF}}', dataUrl('font/woff', oxanium))
    .replace('{{FONT_TITILLIUM_WOFF2}}', dataUrl('font/woff2', titillium));
  const licences = cssComment(
    'Fonts embedded below: Oxanium and Titillium Web, latin subset, weight 400.\n\n' +
    '--- Oxanium ---\n' + oxaniumLicence.trim() + '\n\n' +
    '--- Titillium Web ---\n' + titilliumLicence.trim());

  const plugLogo = dataUrl('image/svg+xml', fs.readFileSync(path.join(here, 'src', 'logo-plug.svg')));
  const makerLogo = dataUrl('image/svg+xml', fs.readFileSync(path.join(here, 'src', 'logo-maker.svg')));
  const markup = readSource('markup.html')
    .replaceAll('{{LOGO_PLUG}}', plugLogo)
    .replaceAll('{{LOGO_MAKER}}', makerLogo);
  if (/\{\{[A-Z_]+\}\}/.test(markup + fonts)) fail('a placeholder was left unfilled');

  const parts = [
    '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN" "http://www.w3.org/TR/REC-html40/loose.dtd">',
    '<html lang="en" data-bs-theme="light">',
    '<head>',
    '<meta charset="UTF-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1.0, viewport-fit=cover">',
    '<meta http-equiv="X-UA-Compatible" content="ie=edge">',
    scriptElement('bridge.js', readSource('bridge.js')),
    scriptElement('controls.js', readSource('controls.js')),
    scriptElement('frequency-chart.js', chartJs),
    scriptElement('app.js', readSource('app.js')),
    '<title>TavrinQuorvane</title>',
    styleElement('bootstrap.min.css', bootstrapCss),
    styleElement('page.css', readSource('page.css')),
    styleElement('theme.css', readSource('theme.css')),
    styleElement('fonts.css', licences + '\n\n' + fonts),
    '</head>',
    '<body class="bg-body overflow-hidden bg-body">',
    markup.trim(),
    scriptElement('bootstrap.bundle.min.js', bootstrapJs),
    '</body>',
    '</html>',
  ];
  let page = parts.join('\n') + '\n';

  // A length that is a multiple of three encodes to base64 without "=" padding.
  while (Buffer.byteLength(page, 'utf8') % 3 !== 0) page += '\n';

  const size = Buffer.byteLength(page, 'utf8');
  if (size >= kMaxPageBytes) fail(`the page is ${size} bytes, over the limit of ${kMaxPageBytes}`);
  return page;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = process.argv[2];
  if (!out) fail('usage: node build.mjs OUT.html');
  const page = buildPage();
  fs.mkdirSync(path.dirname(path.resolve(out)), { recursive: true });
  fs.writeFileSync(out, page);
  console.log(`build.mjs: wrote ${out} (${Buffer.byteLength(page, 'utf8')} bytes)`);
}
