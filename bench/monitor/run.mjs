// The page monitor's recurring cost and its audio contexts, in both real engines.
//
//   node bench/monitor/run.mjs [--engine=chromium|webkit] [--harness=build/ci/tests/monitor/monitor_webkit_harness]
//   (or: cmake --build --preset ci --target bench_monitor)
//
// 1. Cost of one poll on pages of 100, 1,000 and 10,000 alerts, as a ratio to reading
//    document.body.innerText alone on the same page in the same run (target: at most 1.15). Polls
//    are measured in steady state (every alert already seen), which is what runs every 2 s, once on
//    a page that stands still and once on a page whose text changes before every poll.
// 2. Audio contexts still open after 1,000 announced alerts (target: none beyond those still sounding).
//
// Needs `npm ci` in tests/monitor (playwright-core) and, for WebKitGTK, the harness built.

import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';
import { pageHtml, startEngine, startPageServer } from '../../tests/monitor/engines.mjs';
import { instrumentation } from '../../tests/monitor/page_scripts.mjs';

const root = new URL('../../', import.meta.url);
const { values: args } = parseArgs({
  options: {
    engine: { type: 'string' },
    harness: { type: 'string', default: new URL('build/ci/tests/monitor/monitor_webkit_harness', root).pathname },
    'xvfb-run': { type: 'string' },
  },
});
const monitorSource = readFileSync(new URL('src/inject.js', root), 'utf8');
const SIZES = [100, 1000, 10000];
const SAMPLES = 15;

// An alert page as the alert server lays it out: one block per alert, name, place and a detail line.
function alertPage(count, prefix = 'Alert') {
  let html = '<div id="alerts">';
  for (let i = 0; i < count; i++) {
    html += `<div class="alert"><div>${prefix} ${i} - evacuate wing ${i % 7}</div>` +
      `<div>Geo: Building ${i % 40}, floor ${i % 5}</div><div>Raised at 12:${String(i % 60).padStart(2, '0')} by desk ${i % 13}</div></div>`;
  }
  return `${html}</div>`;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// `changing`: before every read the page changes (a "Claim" entry, never reported, comes or goes),
// so every poll reads the text anew and searches it; the change and the layout it causes are timed
// on both sides. Otherwise the page stands still, as it does between alerts.
async function pollCost(engine, server, count, changing) {
  server.setPages({ '*': pageHtml(alertPage(count)) });
  // No audio here: the first poll announces every alert once and is not what is measured.
  await engine.open('http://pages.test/ha', [instrumentation({ bridge: 'ok', notification: 'granted', audio: 'ctor-throws' }), monitorSource]);
  const repeats = Math.max(3, Math.round(50000 / count));
  return engine.eval(`
    __testClock.advance(2000, true);  // first poll: everything is new
    if (__test__.calls.length !== ${count}) throw new Error('announced ' + __test__.calls.length + ' of ${count}');
    var list = document.getElementById('alerts');
    var extra = null;
    function change() {
      if (!${changing}) return;
      if (extra) { extra.remove(); extra = null; return; }
      extra = document.createElement('div');
      extra.innerHTML = '<div>Claim</div><div>Geo: nowhere</div>';
      list.appendChild(extra);
    }
    var bare = [], poll = [], sink = 0;
    function timeBare() {
      var t0 = performance.now();
      for (var k = 0; k < ${repeats}; k++) { change(); sink += document.body.innerText.length; }
      return (performance.now() - t0) / ${repeats};
    }
    function timePoll() {
      var t0 = performance.now();
      for (var k = 0; k < ${repeats}; k++) { change(); __testClock.fireRepeating(2000); }
      return (performance.now() - t0) / ${repeats};
    }
    timeBare(); timePoll();  // warm both paths
    for (var r = 0; r < ${SAMPLES}; r++) {
      if (r % 2) { bare.push(timeBare()); poll.push(timePoll()); }
      else { poll.push(timePoll()); bare.push(timeBare()); }
    }
    if (__test__.calls.length !== ${count}) throw new Error('steady-state polls announced again');
    return { bare: bare, poll: poll, repeats: ${repeats}, sink: sink };`, 300000);
}

async function contextsAfterAnnouncements(engine, server, perRound, rounds) {
  server.setPages({ '*': pageHtml(alertPage(perRound, 'Tone')) });
  await engine.open('http://pages.test/ha', [instrumentation({ bridge: 'ok', notification: 'granted', audio: 'real' }), monitorSource]);
  const live = () => engine.eval(`return __test__.contexts.filter(function (c) { return c.state !== 'closed'; }).length;`);
  let afterPoll = 0;
  let afterTone = 0;
  for (let round = 0; round < rounds; round++) {
    // The first poll announces the page's alerts; each later round re-arms and announces them
    // all again, then gives the tones the real time they take.
    await engine.advance(round === 0 ? 2000 : 120000);
    afterPoll = Math.max(afterPoll, await live());
    await sleep(700);
    afterTone = Math.max(afterTone, await live());
  }
  await sleep(1500);
  const summary = await engine.eval(`
    return { announced: __test__.calls.length, created: __test__.contexts.length,
             open: __test__.contexts.filter(function (c) { return c.state !== 'closed'; }).length,
             endedThenClosed: __test__.tones.filter(function (t) { return t.ended && t.context.state === 'closed'; }).length };`);
  return { ...summary, afterPoll, afterTone };
}

const server = await startPageServer();
const engines = args.engine ? [args.engine] : ['chromium', 'webkit'];
let failed = false;
for (const name of engines) {
  let engine;
  try {
    engine = await startEngine(name, { proxy: server.proxy, harness: args.harness, xvfbRun: args['xvfb-run'], pageClock: false });
  } catch (error) {
    console.error(`${name}: cannot run: ${error.message}`);
    failed = true;
    continue;
  }
  try {
    for (const changing of [false, true]) {
      console.log(`\n${name}: one poll vs. document.body.innerText alone, median of ${SAMPLES}, ` +
        (changing ? 'page text changing before every poll' : 'page text unchanged (the usual poll)'));
      for (const count of SIZES) {
        const r = await pollCost(engine, server, count, changing);
        const bare = median(r.bare);
        const poll = median(r.poll);
        const ratio = poll / bare;
        console.log(`  ${String(count).padStart(6)} alerts: innerText ${bare.toFixed(3)} ms, poll ${poll.toFixed(3)} ms, ` +
          `ratio ${ratio.toFixed(3)} ${ratio <= 1.15 ? '(within 1.15)' : '(ABOVE 1.15)'}`);
      }
    }
    const a = await contextsAfterAnnouncements(engine, server, 20, 50);
    console.log(`${name}: audio contexts after ${a.announced} announced alerts (20 per poll, re-armed every 120 s of page time, 0.7 s real between)`);
    console.log(`  created ${a.created}; open right after a poll: at most ${a.afterPoll}; 0.7 s after a poll: at most ` +
      `${a.afterTone}; at the end (1.5 s after the last tone): ${a.open}; closed after their tone ended: ${a.endedThenClosed}`);
  } catch (error) {
    console.error(`${name}: ${error.stack || error.message}`);
    failed = true;
  } finally {
    await engine.close();
  }
}
await server.close();
process.exit(failed ? 1 : 0);
