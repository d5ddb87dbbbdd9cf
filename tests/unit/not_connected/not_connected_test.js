// Runs the not-connected page's script in Node's JavaScript engine against a stand-in document, with
// the very script text the host hands it (printed by the C++ side), and checks that what it shows
// arrives as text, whatever it holds, and that a replaced document stops the countdown quietly.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const vm = require('node:vm');

const [pageScriptPath, printNotice] = process.argv.slice(2);
const pageScript = fs.readFileSync(pageScriptPath, 'utf8');

function element() {
  return {
    textContent: '',
    set innerHTML(value) { throw new Error('markup written: ' + value); },
    set outerHTML(value) { throw new Error('markup written: ' + value); },
    insertAdjacentHTML() { throw new Error('markup written'); },
  };
}

function page(now) {
  const elements = { server: element(), reason: element(), countdown: element() };
  const intervals = new Map();
  let nextId = 1;
  const window = {
    document: { getElementById: (id) => elements[id] || null },
    Date: { now: () => now.value },
    Math, Number, String,
    setInterval(fn) { intervals.set(nextId, fn); return nextId++; },
    clearInterval(id) { intervals.delete(id); },
  };
  window.window = window;
  const context = vm.createContext(window);
  vm.runInContext(pageScript, context);
  return { window, context, elements, intervals };
}

const hostile = '<img src=x onerror=alert(1)>"); alert(2); ("\u2028</script>';
const notice = execFileSync(printNotice, ['localhost:48451', hostile, '4000'], { encoding: 'utf8' });

const now = { value: 1000 };
const { context, elements, intervals } = page(now);
vm.runInContext(notice, context);
assert.equal(elements.server.textContent, 'localhost:48451');
assert.equal(elements.reason.textContent, hostile);
assert.equal(elements.countdown.textContent, 'Next try in 4 s');
assert.equal(intervals.size, 1);

now.value += 2600;
for (const tick of intervals.values()) tick();
assert.equal(elements.countdown.textContent, 'Next try in 2 s');
now.value += 2000;
for (const tick of intervals.values()) tick();
assert.equal(elements.countdown.textContent, 'Trying again now\u2026');

// The page it was waiting for replaced the document: the countdown ends without an error.
delete elements.countdown;
for (const tick of [...intervals.values()]) tick();
assert.equal(intervals.size, 0);

// Malformed notices change nothing.
for (const bad of [null, 'text', 42]) context.window.showNotConnected(bad);
assert.equal(elements.server.textContent, 'localhost:48451');
console.log('not-connected page: ok');
