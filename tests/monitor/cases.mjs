// The page monitor's cases, run unchanged in every engine. Each case gets a helper `t` (see
// monitor.test.mjs): t.load(url, options), t.poll(ms) -> what happened since the last look,
// t.state(frame), t.eval(body), t.setLines(lines), t.waitFor(body).

import assert from 'node:assert/strict';

const NEW_ALERT = '[VigiloGuard] NEW ALERT:';
const SUCCEEDED = '[VigiloGuard] Invoke succeeded';
const FAILED = '[VigiloGuard] Invoke failed:';
const CLEARED = '[VigiloGuard] Cleared seen alerts - rechecking';

const escape = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');
// Alert lines as block elements, the way the alert page lays them out; an empty line is a <br>.
export const blocks = (lines) =>
  `<div id="alerts">${lines.map((l) => (l === '' ? '<div><br></div>' : `<div>${escape(l)}</div>`)).join('')}</div>`;
// Preformatted text keeps leading blanks and empty lines exactly as written.
export const preformatted = (text) => `<pre id="alerts">${escape(text)}</pre>`;

const HA = 'http://pages.test/ha';

function expectTone(tone) {
  assert.equal(tone.frequency, 800);
  assert.equal(tone.type, 'sine');
  assert.ok(Math.abs(tone.gain - 0.3) < 1e-6, `gain ${tone.gain}`);
  assert.equal(tone.toDestination, true, 'oscillator -> gain -> destination');
  assert.ok(Math.abs(tone.stopAfter - 0.5) < 0.02, `stop after ${tone.stopAfter} s`);
}

// Finds exactly `names` in the text after the first poll, and nothing more on later polls.
function findsOnly(name, body, names) {
  return {
    name,
    async run(t) {
      await t.load(HA, { body });
      assert.deepEqual((await t.poll()).announced, names);
      assert.deepEqual((await t.poll()).announced, []);
    },
  };
}

export const cases = [
  {
    name: 'one alert: first poll after 2000 ms, exact console texts, one call, one 800 Hz tone whose context is closed',
    async run(t) {
      await t.load(HA, { body: blocks(['Geo: 1 Harbour Road', 'Fire drill', 'Geo: 2 Mill Lane']) });
      assert.deepEqual((await t.poll(1999)).announced, [], 'nothing before the first period');
      const first = await t.poll(1);
      assert.deepEqual(first.announced, ['Fire drill'], 'a Geo: line at index 0 is no alert');
      assert.deepEqual(first.calls, [{ command: 'alert_detected', args: { name: 'Fire drill' }, argsIsObject: true }]);
      assert.equal(first.tones.length, 1);
      expectTone(first.tones[0]);
      const s = await t.state();
      assert.deepEqual(s.logs.filter((l) => l[0].startsWith('[VigiloGuard]')),
        [[NEW_ALERT, 'Fire drill'], [SUCCEEDED]]);
      assert.deepEqual(s.addedGlobals, [], 'the monitor adds nothing to the global scope');
      assert.equal(s.notificationRequests, 1, 'permission "default" is asked for once');
      await t.allContextsClosed();
    },
  },
  findsOnly('a blank line between name and marker is no alert', preformatted('Flood\n\nGeo: Basement\nStorm\nGeo: Roof'), ['Storm']),
  findsOnly('the marker is "Geo:" exactly, at the start of the trimmed line',
    preformatted('A1\ngeo: x\nA2\nGeo : x\nA3\nGEO: x\nA4\n   Geo: indented\nA5\n\tGeo:tab\n  A6  \nGeo: y\nA7\nnear Geo: z'),
    ['A4', 'A5', 'A6']),
  findsOnly('"Claim" and "VIDEO" are never reported, other letter cases are',
    preformatted('Claim\nGeo: a\nVIDEO\nGeo: b\nclaim\nGeo: c\nVideo\nGeo: d\n  Claim \nGeo: e\nCLAIM\nGeo: f'),
    ['claim', 'Video', 'CLAIM']),
  findsOnly('two consecutive "Geo:" lines: the second names the first',
    blocks(['Gas leak', 'Geo: Lab 3', 'Geo: Lab 4']), ['Gas leak', 'Geo: Lab 3']),
  {
    name: 'one name over several markers is one alert, one call, one tone',
    async run(t) {
      await t.load(HA, { body: blocks(['Smoke', 'Geo: a', 'Smoke', 'Geo: b', 'Other', 'Geo: c', 'Smoke', 'Geo: d']) });
      const p = await t.poll();
      assert.deepEqual(p.announced, ['Smoke', 'Other']);
      assert.deepEqual(p.calls.map((c) => c.args.name), ['Smoke', 'Other']);
      assert.equal(p.tones.length, 2);
    },
  },
  {
    name: 'three new names in one poll: three lines, three calls in page order, three tones of one pitch',
    async run(t) {
      await t.load(HA, { body: blocks(['Charlie', 'Geo: 3', 'Alpha', 'Geo: 1', 'Bravo', 'Geo: 2']) });
      const p = await t.poll();
      assert.deepEqual(p.announced, ['Charlie', 'Alpha', 'Bravo']);
      assert.deepEqual(p.calls.map((c) => c.args.name), ['Charlie', 'Alpha', 'Bravo']);
      assert.equal(p.tones.length, 3);
      p.tones.forEach(expectTone);
      const s = await t.state();
      assert.equal(s.contexts.length, 3, 'each tone has its own context, so the tones overlap');
      assert.equal(s.logs.filter((l) => l[0] === SUCCEEDED).length, 3);
      await t.allContextsClosed();
    },
  },
  {
    name: 'calls are not awaited: a call that never answers holds up neither tones nor later names',
    options: { bridge: 'pending' },
    async run(t) {
      await t.load(HA, { body: blocks(['Alpha', 'Geo: 1', 'Bravo', 'Geo: 2']) });
      const p = await t.poll();
      assert.deepEqual(p.calls.map((c) => c.args.name), ['Alpha', 'Bravo']);
      assert.equal(p.tones.length, 2);
      await t.setLines(['Alpha', 'Geo: 1', 'Bravo', 'Geo: 2', 'Delta', 'Geo: 4']);
      assert.deepEqual((await t.poll()).calls.map((c) => c.args.name), ['Delta']);
    },
  },
  {
    name: 'announced once, again after each re-arm, and after dropping out for one poll',
    async run(t) {
      await t.load(HA, { body: blocks(['Alpha', 'Geo: 1']) });
      assert.deepEqual((await t.poll()).announced, ['Alpha']);
      assert.deepEqual((await t.poll(116000)).announced, [], 'never between re-arms (to 118 s)');
      const rearmed = await t.poll(4000);
      assert.deepEqual(rearmed.announced, ['Alpha'], 'again by the first poll after the re-arm (122 s)');
      assert.equal(rearmed.calls.length, 1);
      assert.equal(rearmed.tones.length, 1);
      assert.deepEqual((await t.state()).logs.filter((l) => l[0] === CLEARED), [[CLEARED]]);
      assert.deepEqual((await t.poll(118000)).announced, [], 'quiet until the next re-arm (240 s)');
      assert.deepEqual((await t.poll(4000)).announced, ['Alpha'], 'and again after it');
      await t.setLines(['Bravo', 'Geo: 2']);
      assert.deepEqual((await t.poll()).announced, ['Bravo']);
      await t.setLines(['Alpha', 'Geo: 1', 'Bravo', 'Geo: 2']);
      assert.deepEqual((await t.poll()).announced, ['Alpha'], 'a name that was away for one poll is new again');
    },
  },
  {
    name: 'a poll without a body changes nothing',
    async run(t) {
      await t.load(HA, { body: blocks(['Alpha', 'Geo: 1']) });
      assert.deepEqual((await t.poll()).announced, ['Alpha']);
      await t.eval('window.__keptBody = document.body; document.documentElement.removeChild(document.body);');
      assert.deepEqual((await t.poll()).announced, []);
      await t.eval('document.documentElement.appendChild(window.__keptBody);');
      assert.deepEqual((await t.poll()).announced, [], 'what was seen before the empty poll is still seen');
      assert.deepEqual((await t.state()).errors, []);
    },
  },
  {
    name: 'URL markers anywhere in the URL switch monitoring on; other pages only get window.open',
    options: { openSpy: true },
    async run(t) {
      const monitored = ['http://pages.test/ha', 'http://pages.test/hall/map', 'http://pages.test/page?from=/ha',
        'http://pages.test/page#/ha', 'http://ha.pages.test/page', 'http://pages.test/PinPoint/tessaly.html',
        'http://pages.test/x?f=tessaly.html'];
      const unmonitored = ['http://pages.test/page', 'http://pages.test/HA', 'http://pages.test/Tessaly.html',
        'http://pages.test/h/a', 'http://pages.test/page?x=ha'];
      for (const url of [...monitored, ...unmonitored]) {
        await t.load(url, { body: blocks(['Alpha', 'Geo: 1']) });
        const p = await t.poll();
        const s = await t.state();
        const expected = monitored.includes(url) ? ['Alpha'] : [];
        assert.deepEqual(p.announced, expected, url);
        assert.equal(s.notificationRequests, expected.length, `${url}: permission request`);
        assert.deepEqual(await t.eval("return window.open('') === __test__.openResult && __test__.opens.length;"),
          1, `${url}: window.open is replaced`);
        assert.equal(await t.eval("return window.open('#moved') === null && location.hash;"), '#moved',
          `${url}: window.open navigates and returns null`);
      }
    },
  },
  {
    name: 'window.open: no URL goes to the browser\'s own, a URL navigates the same window and returns null',
    options: { openSpy: true },
    async run(t) {
      await t.load('http://pages.test/ha/open', { body: blocks(['Alpha', 'Geo: 1']) });
      assert.equal(await t.eval('return window.open() === __test__.openResult;'), true);
      assert.equal(await t.eval("return window.open('') === __test__.openResult;"), true);
      assert.equal(await t.eval("return window.open.call({ tag: 'mine' }, '', 'name') === __test__.openResult;"), true);
      assert.deepEqual((await t.state()).opens, [
        { thisIsWindow: true, args: [] },
        { thisIsWindow: true, args: [''] },
        { thisIsWindow: false, thisTag: 'mine', args: ['', 'name'] },
      ]);
      assert.equal(await t.eval("return window.open('next.html', '_blank', 'noopener') === null;"), true);
      await t.waitFor("return location.href === 'http://pages.test/ha/next.html' && document.readyState === 'complete';");
      assert.equal(await t.eval("return window.open('http://other.test/landing?x=1') === null;"), true);
      await t.waitFor("return location.href === 'http://other.test/landing?x=1' && document.readyState === 'complete';");
      assert.deepEqual((await t.state()).opens, [], 'the browser\'s own window.open was never reached');
    },
  },
  {
    name: 'window.open in a frame navigates that frame, not the top',
    options: { openSpy: true },
    async run(t) {
      await t.load('http://pages.test/outer', {
        pages: { '/outer': '<iframe src="/ha/inner"></iframe>' }, body: blocks(['Alpha', 'Geo: 1']),
      });
      await t.waitFor("return !!(frames[0] && frames[0].__test__ && frames[0].document.readyState === 'complete');");
      assert.equal(await t.eval("return frames[0].open('/ha/framed-next') === null;"), true);
      await t.waitFor("return frames[0].location.pathname === '/ha/framed-next';");
      assert.equal(await t.eval('return location.href;'), 'http://pages.test/outer');
    },
  },
  {
    name: 'a framed monitored page runs its own copy; the top sees no text of it',
    async run(t) {
      for (const top of ['http://pages.test/outer', 'http://pages.test/ha/top']) {
        await t.load(top, {
          pages: { '/outer': '<iframe src="/PinPoint/tessaly.html"></iframe>', '/ha/top': '<iframe src="/PinPoint/tessaly.html"></iframe>' },
          body: blocks(['Alpha', 'Geo: 1', 'Bravo', 'Geo: 2']),
        });
        await t.waitFor("return !!(frames[0] && frames[0].__test__ && frames[0].document.readyState === 'complete');");
        const inFrame = await t.poll(2000, 0);
        assert.deepEqual(inFrame.announced, ['Alpha', 'Bravo'], `${top}: the frame's copy announces`);
        assert.deepEqual(inFrame.calls.map((c) => c.args.name), ['Alpha', 'Bravo']);
        assert.equal(inFrame.tones.length, 2);
        const topState = await t.state();
        assert.deepEqual(topState.calls, [], `${top}: the top's copy announces nothing`);
        assert.equal(topState.notificationRequests, top.includes('/ha') ? 1 : 0);
      }
    },
  },
  {
    name: 'each completed poll tells the top document its path, never its query; a top-level copy tells nobody',
    async run(t) {
      await t.load('http://pages.test/outer', {
        pages: { '/outer': '<iframe src="/PinPoint/tessaly.html?session=secret#x"></iframe>' },
        body: blocks(['Alpha', 'Geo: 1']),
      });
      await t.eval("window.heard = []; addEventListener('message', function (e) { heard.push([e.origin, e.data]); }); return 1;");
      await t.waitFor("return !!(frames[0] && frames[0].__test__ && frames[0].document.readyState === 'complete');");
      await t.poll(2000, 0);
      await t.waitFor('return heard.length >= 1;');
      await t.poll(2000, 0);
      await t.waitFor('return heard.length >= 2;');
      assert.deepEqual(await t.eval('return heard;'), [['http://pages.test', { monitorPoll: '/PinPoint/tessaly.html' }],
        ['http://pages.test', { monitorPoll: '/PinPoint/tessaly.html' }]]);

      await t.load(HA, { body: blocks(['Alpha', 'Geo: 1']) });
      await t.eval("window.heard = []; addEventListener('message', function (e) { heard.push(e.data); }); return 1;");
      await t.poll(4000);
      assert.deepEqual(await t.eval('return heard;'), []);
    },
  },
  {
    name: 'notification permission: asked only while undecided; monitoring never depends on it',
    async run(t) {
      for (const [notification, requests] of [['default', 1], ['granted', 0], ['denied', 0], ['absent', 0], ['real', null]]) {
        await t.load(HA, { body: blocks(['Alpha', 'Geo: 1']), options: { notification } });
        assert.deepEqual((await t.poll()).announced, ['Alpha'], `${notification}: first poll`);
        assert.deepEqual((await t.poll(120000)).announced, ['Alpha'], `${notification}: re-arm`);
        const s = await t.state();
        if (requests !== null) assert.equal(s.notificationRequests, requests, `${notification}: requests`);
        if (notification === 'absent') assert.equal(s.notificationType, 'undefined');
        assert.deepEqual(s.errors, [], notification);
      }
    },
  },
  {
    name: 'bridge absent: no call, the tone still plays',
    options: { bridge: 'absent' },
    async run(t) {
      await t.load(HA, { body: blocks(['Alpha', 'Geo: 1']) });
      const p = await t.poll();
      assert.deepEqual(p.announced, ['Alpha']);
      assert.equal(p.tones.length, 1);
      expectTone(p.tones[0]);
      const s = await t.state();
      assert.equal(s.logs.filter((l) => l[0] === SUCCEEDED || l[0] === FAILED).length, 0);
    },
  },
  {
    name: 'bridge rejecting: "Invoke failed:" with the value, and the name still counts as seen',
    options: { bridge: 'reject' },
    async run(t) {
      await t.load(HA, { body: blocks(['Alpha', 'Geo: 1']) });
      const p = await t.poll();
      assert.equal(p.calls.length, 1);
      assert.equal(p.tones.length, 1);
      const s = await t.state();
      assert.deepEqual(s.logs.filter((l) => l[0].startsWith('[VigiloGuard]')),
        [[NEW_ALERT, 'Alpha'], [FAILED, 'refused: not permitted in this window']]);
      assert.deepEqual((await t.poll()).calls, [], 'no retry');
    },
  },
  {
    name: 'bridge throwing at once: logged as a failed call, the tone and later names go on',
    options: { bridge: 'throw' },
    async run(t) {
      await t.load(HA, { body: blocks(['Alpha', 'Geo: 1', 'Bravo', 'Geo: 2']) });
      const p = await t.poll();
      assert.deepEqual(p.announced, ['Alpha', 'Bravo']);
      assert.equal(p.tones.length, 2);
      const failed = (await t.state()).logs.filter((l) => l[0] === FAILED);
      assert.deepEqual(failed, [[FAILED, { value: 'Error: bridge broke' }], [FAILED, { value: 'Error: bridge broke' }]]);
      assert.deepEqual((await t.poll()).announced, []);
    },
  },
  {
    name: 'audio failing to start: the call is made, the context is still closed, nothing breaks',
    options: { audio: 'start-throws' },
    async run(t) {
      await t.load(HA, { body: blocks(['Alpha', 'Geo: 1']) });
      const p = await t.poll();
      assert.deepEqual(p.calls.map((c) => c.args.name), ['Alpha']);
      await t.allContextsClosed();
      assert.deepEqual((await t.poll()).announced, []);
    },
  },
  {
    name: 'a tone the engine holds back never ends, and its context is closed all the same',
    options: { audio: 'held' },
    async run(t) {
      await t.load(HA, { body: blocks(['Alpha', 'Geo: 1']) });
      assert.equal((await t.poll()).tones.length, 1);
      await t.waitFor("return __test__.contexts.every(function (c) { return c.state === 'suspended'; });");
      await t.poll(6000);
      await t.allContextsClosed();
    },
  },
  {
    name: 'no audio at all: the call is made, the name counts as seen, polling goes on',
    options: { audio: 'ctor-throws' },
    async run(t) {
      await t.load(HA, { body: blocks(['Alpha', 'Geo: 1']) });
      const p = await t.poll();
      assert.deepEqual(p.announced, ['Alpha']);
      assert.deepEqual(p.calls.map((c) => c.args.name), ['Alpha']);
      assert.deepEqual((await t.poll()).announced, []);
      await t.setLines(['Alpha', 'Geo: 1', 'Bravo', 'Geo: 2']);
      assert.deepEqual((await t.poll()).calls.map((c) => c.args.name), ['Bravo']);
      assert.deepEqual((await t.state()).errors, []);
    },
  },
];
