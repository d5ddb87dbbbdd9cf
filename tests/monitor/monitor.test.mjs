// Runs the page monitor's case table in one real engine.
//   node monitor.test.mjs --engine=chromium
//   node monitor.test.mjs --engine=webkit --harness=<monitor_webkit_harness> [--xvfb-run=xvfb-run]

import { readFileSync } from 'node:fs';
import { after, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';
import { cases } from './cases.mjs';
import { pageHtml, startEngine, startPageServer } from './engines.mjs';
import { instrumentation } from './page_scripts.mjs';

const { values: args } = parseArgs({
  options: { engine: { type: 'string' }, harness: { type: 'string' }, 'xvfb-run': { type: 'string' } },
});
const monitorSource = readFileSync(new URL('../../src/inject.js', import.meta.url), 'utf8');

const server = await startPageServer();
let engine;
try {
  engine = await startEngine(args.engine, { proxy: server.proxy, harness: args.harness, xvfbRun: args['xvfb-run'] });
} catch (error) {
  console.error(`monitor tests (${args.engine}) cannot run: ${error.message}`);
  await server.close();
  process.exit(1);
}

const NEW_ALERT = '[VigiloGuard] NEW ALERT:';

// The per-case helper. Looks are taken per frame ("top" or a frame index) against a cursor, so
// each poll reports only what happened since the previous look.
function helper(defaults) {
  let cursors = new Map();
  const target = (frame) => (frame === null || frame === undefined ? 'window' : `window.frames[${Number(frame)}]`);
  const t = {
    async load(url, { body = '', pages = {}, options = {} } = {}) {
      const wrapped = Object.fromEntries(Object.entries(pages).map(([k, v]) => [k, pageHtml(v)]));
      server.setPages({ ...wrapped, '*': pageHtml(body) });
      cursors = new Map();
      const setup = { bridge: 'ok', notification: 'default', audio: 'real', openSpy: false, ...defaults, ...options };
      await engine.open(url, [instrumentation(setup), monitorSource]);
    },
    eval: (body) => engine.eval(body),
    state: (frame = null) => engine.eval(`return ${target(frame)}.__test__.snapshot();`),
    async poll(ms = 2000, frame = null) {
      await engine.advance(ms);
      const s = await t.state(frame);
      const key = String(frame);
      const before = cursors.get(key) || { logs: 0, calls: 0, tones: 0 };
      cursors.set(key, { logs: s.logs.length, calls: s.calls.length, tones: s.tones.length });
      return {
        announced: s.logs.slice(before.logs).filter((l) => l[0] === NEW_ALERT).map((l) => {
          if (l.length !== 2) throw new Error(`NEW ALERT logged with ${l.length} arguments`);
          return l[1];
        }),
        calls: s.calls.slice(before.calls),
        tones: s.tones.slice(before.tones),
      };
    },
    setLines: (lines) => engine.eval(
      `document.getElementById('alerts').innerHTML = ${JSON.stringify(lines)}` +
      `.map(function (l) { var d = document.createElement('div'); if (l === '') d.appendChild(document.createElement('br'));` +
      ` else d.textContent = l; return d.outerHTML; }).join('');`),
    // Real time, not page time: for navigations and for audio, which runs on the engine's clock.
    async waitFor(body, ms = 10000) {
      const end = Date.now() + ms;
      let last;
      while (Date.now() < end) {
        try {
          if (await engine.eval(body)) return;
        } catch (error) {
          last = error;  // the document may be between two navigations
        }
        await sleep(50);
      }
      throw new Error(`timed out waiting for: ${body}${last ? ` (last error: ${last.message})` : ''}`);
    },
    async allContextsClosed() {
      await t.waitFor("return __test__.contexts.every(function (c) { return c.state === 'closed'; });");
    },
  };
  return t;
}

describe(`page monitor in ${engine.name}`, { concurrency: false }, () => {
  after(async () => {
    await engine.close();
    await server.close();
  });
  for (const c of cases) {
    it(c.name, { timeout: 90000 }, async () => {
      const t = helper(c.options || {});
      await c.run(t);
      const s = await t.state();
      if (s.errors.length || engine.pageErrors().length) {
        throw new Error(`errors in the page: ${[...s.errors, ...engine.pageErrors()].join('; ')}`);
      }
    });
  }
});
