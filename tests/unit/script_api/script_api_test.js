// Runs the page-side command bridge in Node's JavaScript engine against a recording fetch, and checks
// what a page relies on: the object cannot be replaced, a second install is harmless, calls become
// the right requests, and answers and failures reach the promise.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const vm = require('node:vm');

const scripts = JSON.parse(execFileSync(process.argv[2], { encoding: 'utf8' }));

function page(answer) {
  const requests = [];
  const window = {
    fetch(url, init) {
      requests.push({ url, init });
      return answer(url, init);
    },
  };
  window.window = window;
  const context = vm.createContext(window);
  vm.runInContext(scripts.core, context);
  vm.runInContext(scripts.opener, context);
  return { window, context, requests };
}

// A document whose engine has a page channel (window.chrome.webview): what the script posts there, and
// a way to deliver the host's answers as the engine would.
// Its timers run only when the test says, and its random numbers are zeros, so calls are numbered
// from 1.
function pageWithChannel(answer) {
  const posted = [];
  const listeners = [];
  const requests = [];
  const timers = [];
  const window = {
    chrome: {
      webview: {
        postMessage(message) { posted.push(message); },
        addEventListener(type, listener) { if (type === 'message') listeners.push(listener); },
      },
    },
    crypto: { getRandomValues(words) { words.fill(0); return words; } },
    setTimeout(run, delay) { timers.push({ run, delay }); return timers.length; },
    clearTimeout(id) { if (timers[id - 1]) timers[id - 1].cleared = true; },
  };
  window.window = window;
  const context = vm.createContext(window);
  // The engine's fetch fails with the document's own TypeError.
  const networkError = () => Promise.reject(new (vm.runInContext('TypeError', context))('Failed to fetch'));
  window.fetch = (url, init) => {
    requests.push({ url, init });
    return answer(networkError);
  };
  vm.runInContext(scripts.core, context);
  const deliver = (data) => listeners.forEach((listener) => listener({ data }));
  const elapse = () => timers.filter((timer) => !timer.cleared).forEach((timer) => {
    timer.cleared = true;
    timer.run();
  });
  return { window, context, posted, deliver, requests, timers, elapse };
}

const turn = () => new Promise((resolve) => setImmediate(resolve));

function reply(status, text) {
  return Promise.resolve({ ok: status >= 200 && status < 300, status, text: () => Promise.resolve(text) });
}

const tests = {
  async 'the bridge object cannot be replaced and a second install is harmless'() {
    const { window, context } = page(() => reply(200, 'null'));
    const api = window.__ZARN__;
    assert.equal(typeof api.core.invoke, 'function');
    assert.equal(typeof api.opener.openUrl, 'function');
    const descriptor = Object.getOwnPropertyDescriptor(window, '__ZARN__');
    assert.equal(descriptor.writable, false);
    assert.equal(descriptor.configurable, false);
    vm.runInContext(scripts.core, context);
    vm.runInContext(scripts.opener, context);
    vm.runInContext('window.__ZARN__ = 1; delete window.__ZARN__;', context);
    assert.equal(window.__ZARN__, api);
    assert.throws(() => vm.runInContext("'use strict'; window.__ZARN__.core = null;", context));
  },

  async 'a call posts JSON to the command URL and resolves with the reply'() {
    const { window, requests } = page(() => reply(200, '{"n":1}'));
    const value = await window.__ZARN__.core.invoke('alert_detected', { name: 'Fire / drill' });
    assert.deepEqual(JSON.parse(JSON.stringify(value)), { n: 1 });
    assert.equal(requests.length, 1);
    assert.equal(requests[0].url, 'ipc://localhost/alert_detected');
    assert.equal(requests[0].init.method, 'POST');
    assert.equal(requests[0].init.headers['Content-Type'], 'application/json');
    assert.equal(requests[0].init.body, '{"name":"Fire / drill"}');
  },

  async 'command names are encoded and missing arguments are an empty object'() {
    const { window, requests } = page(() => reply(200, 'null'));
    assert.equal(await window.__ZARN__.core.invoke('window:show'), null);
    assert.equal(requests[0].url, 'ipc://localhost/window%3Ashow');
    assert.equal(requests[0].init.body, '{}');
  },

  async 'byte arguments are sent raw'() {
    const { window, requests } = page(() => reply(200, 'null'));
    const bytes = new Uint8Array([0, 1, 255]);
    await window.__ZARN__.core.invoke('run', bytes);
    await window.__ZARN__.core.invoke('run', bytes.buffer);
    for (const request of requests) {
      assert.equal(request.init.headers['Content-Type'], 'application/octet-stream');
    }
    assert.equal(requests[0].init.body, bytes);
    assert.equal(requests[1].init.body, bytes.buffer);
  },

  async 'a refusal rejects with its text and a network failure with its message'() {
    const refused = page(() => reply(400, 'Command alert_detected not allowed by ACL'));
    await assert.rejects(refused.window.__ZARN__.core.invoke('alert_detected', { name: 'x' }),
                         (error) => error === 'Command alert_detected not allowed by ACL');
    const offline = page(() => Promise.reject(new TypeError('Load failed')));
    await assert.rejects(offline.window.__ZARN__.core.invoke('alert_detected', { name: 'x' }),
                         (error) => error === 'Load failed');
  },

  async 'a network failure sends the same call once over the page channel and its answer settles it'() {
    const { window, posted, deliver } = pageWithChannel((networkError) => networkError());
    const call = window.__ZARN__.core.invoke('alert_detected', { name: 'Fire / drill' });
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(posted, ['zarn-invoke\n1\nalert_detected\n{"name":"Fire / drill"}']);
    deliver({ 'zarn-invoke': 2, status: 200, body: '"not this call"' });
    deliver('zarn-invoke');
    deliver({ 'zarn-invoke': 1, status: 200, body: '{"n":1}' });
    assert.deepEqual(JSON.parse(JSON.stringify(await call)), { n: 1 });
    deliver({ 'zarn-invoke': 1, status: 200, body: '{"n":2}' });

    const refused = window.__ZARN__.core.invoke('window:show');
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(posted[1], 'zarn-invoke\n2\nwindow%3Ashow\n{}');
    deliver({ 'zarn-invoke': 2, status: 400, body: 'Command window:show not allowed by ACL' });
    await assert.rejects(refused, (error) => error === 'Command window:show not allowed by ACL');
    assert.equal(posted.length, 2);
  },

  async 'an answer, another failure or byte arguments never use the page channel'() {
    const cases = [
      [() => reply(200, 'null'), {}, null],
      [() => Promise.reject(new Error('aborted')), {}, 'aborted'],
      [(networkError) => networkError(), new Uint8Array([1]), 'Failed to fetch'],
      [() => reply(500, ''), new Uint8Array([1]), ''],
    ];
    for (const [answer, args, outcome] of cases) {
      const { window, posted, timers } = pageWithChannel(answer);
      const call = window.__ZARN__.core.invoke('run', args);
      if (outcome === null) {
        assert.equal(await call, null);
        assert.ok(timers[0].cleared, 'the answer ends the wait for it');
      } else {
        await assert.rejects(call, (error) => error === outcome);
      }
      assert.deepEqual(posted, []);
    }
  },

  // A refusal may be the runtime's doing (the host saw the request without its Origin): the call goes
  // over the page channel too, and the channel's answer is the call's. The bridge request names the
  // call by the number the channel's call carries, so the host carries it out once.
  async 'an HTTP error sends the call over the page channel too, whose answer settles it'() {
    for (const status of [400, 500]) {
      const { window, posted, deliver, requests } = pageWithChannel(() => reply(status, 'missing Origin header'));
      const call = window.__ZARN__.core.invoke('alert_detected', { name: 'Fire' });
      await turn();
      await turn();
      assert.equal(requests[0].init.headers['Zarn-Call'], '1');
      assert.deepEqual(posted, ['zarn-invoke\n1\nalert_detected\n{"name":"Fire"}']);
      deliver({ 'zarn-invoke': 1, status: 200, body: '' });
      assert.equal(await call, null);
    }
    const { window, deliver } = pageWithChannel(() => reply(400, 'Command run not allowed by ACL'));
    const refused = window.__ZARN__.core.invoke('run', {});
    await turn();
    await turn();
    deliver({ 'zarn-invoke': 1, status: 400, body: 'Command run not allowed by ACL' });
    await assert.rejects(refused, (error) => error === 'Command run not allowed by ACL');
  },

  // A bridge request the runtime holds (a preflight or a deferral never completed) never settles by
  // itself: after a short wait the call goes over the page channel as well, once, and the first
  // answer by either road settles it.
  async 'a bridge request that never settles sends the call over the page channel after a short wait'() {
    let late;
    const { window, posted, deliver, requests, timers, elapse } =
      pageWithChannel(() => new Promise((resolve) => { late = resolve; }));
    const call = window.__ZARN__.core.invoke('alert_detected', { name: 'Fire' });
    await turn();
    assert.equal(requests[0].init.headers['Zarn-Call'], '1');
    assert.deepEqual(posted, []);
    assert.equal(timers.length, 1);
    assert.ok(timers[0].delay > 0 && timers[0].delay <= 5000, `waits ${timers[0].delay} ms`);
    elapse();
    assert.deepEqual(posted, ['zarn-invoke\n1\nalert_detected\n{"name":"Fire"}']);
    deliver({ 'zarn-invoke': 1, status: 200, body: '{"n":1}' });
    assert.deepEqual(JSON.parse(JSON.stringify(await call)), { n: 1 });
    late({ ok: false, status: 500, text: () => Promise.resolve('late') });
    await turn();
    assert.equal(posted.length, 1);

    // The bridge's answer may still come first.
    const second = window.__ZARN__.core.invoke('alert_detected', { name: 'Flood' });
    await turn();
    elapse();
    assert.equal(posted[1], 'zarn-invoke\n2\nalert_detected\n{"name":"Flood"}');
    late({ ok: true, status: 200, text: () => Promise.resolve('{"n":2}') });
    assert.deepEqual(JSON.parse(JSON.stringify(await second)), { n: 2 });
    deliver({ 'zarn-invoke': 2, status: 500, body: 'late' });
  },

  async 'two documents never number their calls alike'() {
    const numbers = new Set();
    for (let i = 0; i < 2; i += 1) {
      const posted = [];
      const window = {
        chrome: { webview: { postMessage(message) { posted.push(message); }, addEventListener() {} } },
        crypto: require('node:crypto').webcrypto,
        setTimeout() { return 1; },
        clearTimeout() {},
      };
      window.window = window;
      const context = vm.createContext(window);
      window.fetch = () => Promise.reject(new (vm.runInContext('TypeError', context))('Failed to fetch'));
      vm.runInContext(scripts.core, context);
      window.__ZARN__.core.invoke('run', {});
      await turn();
      const number = posted[0].split('\n')[1];
      assert.match(number, /^[0-9]{1,15}$/);
      numbers.add(number);
    }
    assert.equal(numbers.size, 2);
  },

  async 'a document without a page channel names no call number'() {
    const { window, requests } = page(() => reply(200, 'null'));
    await window.__ZARN__.core.invoke('run', {});
    assert.equal(requests[0].init.headers['Zarn-Call'], undefined);
  },

  async 'a page that patches fetch later does not see the calls'() {
    const { window, context, requests } = page(() => reply(200, 'null'));
    let seen = 0;
    vm.runInContext('window.fetch = function () { throw new Error("patched"); }', context);
    window.fetch = () => { seen += 1; };
    await window.__ZARN__.core.invoke('run', {});
    assert.equal(seen, 0);
    assert.equal(requests.length, 1);
  },

  async 'a document without fetch still gets the bridge, whose calls reject'() {
    const window = {};
    window.window = window;
    const context = vm.createContext(window);
    vm.runInContext(scripts.core, context);
    await assert.rejects(window.__ZARN__.core.invoke('run', {}),
                         (error) => error === 'the command bridge is not available in this document');
  },

  async 'opener calls go through the bridge under the opener commands'() {
    const { window, requests } = page(() => reply(400, 'Command opener:open_url not allowed by ACL'));
    await assert.rejects(window.__ZARN__.opener.openUrl('https://example.com'));
    await assert.rejects(window.__ZARN__.opener.openPath('/tmp'));
    await assert.rejects(window.__ZARN__.opener.revealItemInDir('/tmp/x'));
    assert.deepEqual(requests.map((r) => r.url), [
      'ipc://localhost/opener%3Aopen_url',
      'ipc://localhost/opener%3Aopen_path',
      'ipc://localhost/opener%3Areveal_item_in_dir',
    ]);
    assert.equal(requests[0].init.body, '{"url":"https://example.com"}');
  },
};

(async () => {
  let failed = 0;
  for (const [name, test] of Object.entries(tests)) {
    try {
      await test();
      console.log(`ok - ${name}`);
    } catch (error) {
      failed += 1;
      console.log(`not ok - ${name}\n${error.stack}`);
    }
  }
  process.exit(failed ? 1 : 0);
})();
