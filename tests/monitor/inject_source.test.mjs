// The page monitor's text is embedded byte for byte and served as a packaged file, so its form is
// part of its contract: plain ASCII, line feeds only, no trailing newline, one self-invoking function.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const bytes = readFileSync(new URL('../../src/inject.js', import.meta.url));
const text = bytes.toString('latin1');

test('plain ASCII with line feeds only and no trailing newline', () => {
  const offending = [...bytes].findIndex((b) => b > 0x7e || (b < 0x20 && b !== 0x0a));
  assert.equal(offending, -1, `byte ${bytes[offending]} at offset ${offending}`);
  assert.notEqual(bytes.at(-1), 0x0a);
  assert.ok(bytes.length > 0);
});

test('one self-invoking function and nothing else', () => {
  const head = '(function () {\n';
  const tail = '\n})();';
  assert.ok(text.startsWith(head), 'starts with the function');
  assert.ok(text.endsWith(tail), 'ends with its call');
  // The Function constructor parses its argument as exactly one function body, so a body that
  // closes the wrapper early and opens a second statement is refused.
  const inside = text.slice(head.length, -tail.length);
  assert.doesNotThrow(() => new Function(inside));
  assert.doesNotThrow(() => new vm.Script(text));
});
