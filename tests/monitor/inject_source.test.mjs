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

// The script in a bare context whose page text the caller sets; poll() and rearm() fire its two
// timers and return the names it announced.
function monitorInVm() {
  const timers = new Map();
  const announced = [];
  const document = { body: { innerText: '' } };
  const context = vm.createContext({
    window: { open() {}, location: { href: 'http://pages.test/ha' } },
    document,
    console: { log: (tag, name) => { if (tag === '[VigiloGuard] NEW ALERT:') announced.push(name); } },
    setInterval: (fn, ms) => timers.set(ms, fn),
    setTimeout: () => 0,
    Set, Promise,
  });
  vm.runInContext(text, context);
  const fire = (ms) => { announced.length = 0; timers.get(ms)(); return [...announced]; };
  return {
    poll(pageText) { document.body.innerText = pageText; return fire(2000); },
    rearm() { return fire(120000); },
  };
}

// The rule read line by line, the plain way: split at line feeds, trim, test the marker; a name is
// new when the previous completed poll did not find it, or a re-arm came in between.
function modelMonitor() {
  let seen = new Set();
  return {
    poll(pageText) {
      const lines = pageText.split('\n');
      const current = new Set();
      for (let i = 1; i < lines.length; i++) {
        if (lines[i].trim().startsWith('Geo:')) {
          const name = lines[i - 1].trim();
          if (name !== '' && name !== 'Claim' && name !== 'VIDEO') current.add(name);
        }
      }
      const fresh = [...current].filter((name) => !seen.has(name));
      seen = current;
      return fresh;
    },
    rearm() { seen = new Set(); return []; },
  };
}

test('over any run of polls and re-arms, the script announces what the plain line-by-line rule does', () => {
  const pieces = ['Geo:', 'Geo:', 'geo:', 'Geo :', '\n', '\n', '\n', ' ', '\t', '\r', '\u00a0', '\u2028',
    'Claim', 'VIDEO', 'claim', 'A', 'B', 'x Geo:', 'updated 12:00'];
  let seed = 12345;
  const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const randomText = () => {
    let out = '';
    for (let k = random(24); k > 0; k--) out += pieces[random(pieces.length)];
    return out;
  };
  for (let run = 0; run < 400; run++) {
    const script = monitorInVm();
    const model = modelMonitor();
    // A few texts per run, so pages repeat, and variants that differ only outside the alerts.
    const texts = [`top\nA\nGeo: 1\n${randomText()}`, randomText(), randomText()];
    texts.push(texts[0] + '\nupdated 12:01', `ticker\n${texts[1]}`, texts[0].replace(/A/g, 'B'));
    const steps = [];
    for (let k = 0; k < 12; k++) {
      const step = random(6) === 0 ? 'rearm' : texts[random(texts.length)];
      steps.push(step);
      const got = step === 'rearm' ? script.rearm() : script.poll(step);
      const want = step === 'rearm' ? model.rearm() : model.poll(step);
      assert.deepEqual(got, want, JSON.stringify(steps));
    }
  }
});
