// The joined document and the C++ source that carries it into the plug-in.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { pageFile, repoRoot } from './harness.mjs';

const { embedPage, kMaxPieceChars } = await import(pathToFileURL(path.join(repoRoot, 'web', 'embed.mjs')).href);

describe('joined document', () => {
  test('is one self-contained document under 1 MB, in the frame the web view expects', async () => {
    const bytes = fs.readFileSync(await pageFile());
    const text = bytes.toString('utf8');
    assert.ok(bytes.length < 1024 * 1024, `page is ${bytes.length} bytes`);
    assert.equal(bytes.length % 3, 0, 'a length that is a multiple of three needs no base64 padding');
    assert.ok(text.startsWith('<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN"'));
    assert.match(text, /<html lang="en" data-bs-theme="light">/);
    assert.equal((text.match(/<script>/g) || []).length, 5, 'five inline scripts');
    assert.equal((text.match(/<style>/g) || []).length, 4, 'four inline style elements');
    // Nothing is referenced by address: no src/href to a file or server, no @import.
    assert.doesNotMatch(text, /<script[^>]+src=/i);
    assert.doesNotMatch(text, /<link\b/i);
    assert.doesNotMatch(text, /@import/);
    assert.doesNotMatch(text, /sourceMappingURL/);
    for (const m of text.matchAll(/\bsrc="([^"]*)"/g)) assert.ok(m[1].startsWith('data:'), `src ${m[1].slice(0, 40)}`);
    for (const m of text.matchAll(/url\(([^)]*)\)/g)) {
      assert.ok(/^["']?data:/.test(m[1]), `url(${m[1].slice(0, 40)})`);
    }
    // The fonts' licence travels with them.
    assert.match(text, /SIL OPEN FONT LICENSE Version 1\.1/);
    assert.match(text, /Oxanium Project Authors/);
    assert.match(text, /Accademia di Belle Arti di Urbino/);
  });

  test('the generated C++ source holds the page in base64 pieces of at most 16,380 characters', async () => {
    const bytes = fs.readFileSync(await pageFile());
    const source = embedPage(bytes);
    const pieces = [...source.matchAll(/^ {4}"([A-Za-z0-9+/=]*)",$/gm)].map((m) => m[1]);
    assert.ok(pieces.length > 1);
    for (const [i, p] of pieces.entries()) {
      assert.ok(p.length <= kMaxPieceChars && p.length > 0, `piece ${i} has ${p.length} characters`);
    }
    const joined = pieces.join('');
    assert.doesNotMatch(joined, /=/, 'no padding');
    assert.ok(Buffer.from(joined, 'base64').equals(bytes), 'the pieces decode to the page, byte for byte');
    assert.match(source, new RegExp(`kEmbeddedPageBase64PieceCount = ${pieces.length};`));
    assert.match(source, new RegExp(`kEmbeddedPageBase64Length = ${joined.length};`));
    assert.match(source, new RegExp(`kEmbeddedPageByteCount = ${bytes.length};`));
    assert.match(source, /const EmbeddedPageBase64Text kEmbeddedPageBase64\{\};/);
  });
});
