#!/usr/bin/env node
// An alert server emulator for the demo and the tests: the client page at /ha and
// /PinPoint/tessaly.html over HTTPS on loopback, alerts that can be added and cleared while it runs,
// and a control API through which tests make the page itself act (call the command bridge, navigate)
// and report back. It listens on loopback only.
'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const readline = require('readline');

const usage = `usage: server.js --port N --cert FILE --key FILE [--http-port N] [--alt-port N]
                 [--alert "Name|Geo text"]... [--demo]
  --port       HTTPS port of the alert server
  --http-port  the same site over plain HTTP (for refusal tests)
  --alt-port   the same site over HTTPS on a second port (for refusal tests)
  --alert      an alert present from the start (repeatable)
  --demo       add a few alerts over the first minute
  --down       start with every page request dropped (POST /control/failure {"mode":"none"} heals)
standard input: "add <name>", "remove <name>", "clear"; "stop" closes the --port listener and every
  connection to it (connections are then refused), "start" opens it again; "feed dies" serves a
  client page that stops refreshing at its first failed request (as a page whose socket is never
  reopened does), "feed quiet" one that asks once and then nothing (as a page holding a socket does
  between messages), "feed lives" the usual one`;

function parseArgs(argv) {
  const opts = { alerts: [] };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) fail(`${arg} needs a value`);
      return argv[++i];
    };
    switch (arg) {
      case '--port': opts.port = portArg(arg, next()); break;
      case '--http-port': opts.httpPort = portArg(arg, next()); break;
      case '--alt-port': opts.altPort = portArg(arg, next()); break;
      case '--cert': opts.cert = next(); break;
      case '--key': opts.key = next(); break;
      case '--alert': opts.alerts.push(parseAlert(next())); break;
      case '--demo': opts.demo = true; break;
      case '--down': failure.mode = 'down'; break;
      case '--help': console.log(usage); process.exit(0); break;
      default: fail(`unknown argument ${arg}`);
    }
  }
  if (!opts.port || !opts.cert || !opts.key) fail('--port, --cert and --key are required');
  return opts;
}

function fail(message) {
  console.error(`alert-server: ${message}\n${usage}`);
  process.exit(2);
}

function portArg(name, text) {
  const port = Number(text);
  if (!Number.isInteger(port) || port < 1 || port > 65535) fail(`${name}: not a port: ${text}`);
  return port;
}

function parseAlert(text) {
  const bar = text.indexOf('|');
  const name = (bar < 0 ? text : text.slice(0, bar)).trim();
  const geo = bar < 0 ? '' : text.slice(bar + 1).trim();
  return { name, geo: geo || defaultGeo(name) };
}

function defaultGeo(name) {
  // A stable, plausible position per name keeps the page text deterministic.
  let h = 0;
  for (const c of name) h = (h * 31 + c.codePointAt(0)) >>> 0;
  return `${(47 + (h % 1000) / 1000).toFixed(3)}, ${(8 + ((h >>> 10) % 1000) / 1000).toFixed(3)}`;
}

const state = {
  alerts: [],
  scripts: [],
  reports: [],
  requests: [],
};

function addAlert(alert) {
  if (!alert.name) return false;
  if (!state.alerts.some((a) => a.name === alert.name)) state.alerts.push(alert);
  console.log(`alert added ${alert.name}`);
  return true;
}

function removeAlert(name) {
  const before = state.alerts.length;
  state.alerts = state.alerts.filter((a) => a.name !== name);
  console.log(`alert removed ${name}`);
  return state.alerts.length !== before;
}

function clearAlerts() {
  state.alerts = [];
  console.log('alerts cleared');
}

const page = `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<title>Tessaly Alerts</title>
<style>
body { font-family: sans-serif; margin: 1em; }
.alert { border-left: 4px solid #c62828; padding: 0.3em 0.6em; margin: 0.5em 0; }
.name { font-weight: bold; }
</style>
</head>
<body>
<h1>Corlith Tessaly</h1>
<p>Staff emergency alerts. Keep this page open.</p>
<div id="alerts"></div>
<p id="status">Connected.</p>
<script>
(function () {
  var list = document.getElementById('alerts');
  var shown = '';
  function report(value) {
    return fetch('/report', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ href: location.href, value: value })
    });
  }
  window.report = report;
  // The page counts its own loads in its own storage and says the count with every refresh, so the
  // tests see whether what a page keeps survives the client's restores and restarts.
  var loads = 1;
  try {
    loads = (Number(localStorage.getItem('loads')) || 0) + 1;
    localStorage.setItem('loads', String(loads));
  } catch (e) {
    loads = 0;
  }
  function render(alerts) {
    if (!list) return;
    var key = JSON.stringify(alerts);
    if (key === shown) return;
    shown = key;
    list.textContent = '';
    alerts.forEach(function (a) {
      var box = document.createElement('div');
      box.className = 'alert';
      var name = document.createElement('div');
      name.className = 'name';
      name.textContent = a.name;
      var geo = document.createElement('div');
      geo.className = 'geo';
      geo.textContent = 'Geo: ' + a.geo;
      box.appendChild(name);
      box.appendChild(geo);
      list.appendChild(box);
    });
  }
  function poll() {
    fetch('/api/state?loads=' + loads + '&href=' + encodeURIComponent(location.href), { cache: 'no-store' })
      .then(function (r) { return r.json(); })
      .then(function (s) {
        render(s.alerts);
        s.scripts.forEach(function (source) {
          try {
            Promise.resolve(new Function('report', source)(report)).catch(function (e) {
              report({ error: String(e) });
            });
          } catch (e) {
            report({ error: String(e) });
          }
        });
      })
      .catch(function () {})
      .then(function () { setTimeout(poll, 500); });
  }
  poll();
})();
</script>
</body>
</html>
`;

const FEED_LOOP = `
      .catch(function () {})
      .then(function () { setTimeout(poll, 500); });`;
const FEED_LOOP_THAT_DIES = `
      .then(function () { setTimeout(poll, 500); }, function () {});`;
// The client page of a server whose feed dies with it (nothing but a fresh load brings it back), and
// of one that makes no request after the first.
const feeds = {
  lives: page,
  dies: page.replace(FEED_LOOP, FEED_LOOP_THAT_DIES),
  quiet: page.replace(FEED_LOOP, '.catch(function () {});'),
};

// Another site's page, for the tests that play one (served on the second HTTPS port, it is another
// origin): an advert or widget framed inside the alert page, or where a click sends the top level. It
// shows no alerts and runs what the tests queue for it, like the alert page.
const hostilePage = page
  .replace('<title>Tessaly Alerts</title>', '<title>Elsewhere</title>')
  .replace(/<h1>[\s\S]*?<p id="status">Connected.<\/p>/, '<p>Somewhere else.</p>');

function send(res, status, type, body, extra = {}) {
  res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', ...extra });
  res.end(body);
}

function json(res, status, value) {
  send(res, status, 'application/json', JSON.stringify(value));
}

function readBody(req, limit = 1 << 20) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > limit) {
        reject(new Error('body too large'));
        req.destroy();
      } else {
        chunks.push(c);
      }
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function parseJson(text) {
  try {
    return text ? JSON.parse(text) : {};
  } catch {
    return undefined;
  }
}

function takeScriptsFor(href) {
  const taken = [];
  state.scripts = state.scripts.filter((s) => {
    if (s.target && !href.includes(s.target)) return true;
    taken.push(s.script);
    return false;
  });
  return taken;
}

function handler(listener) {
  return async (req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const path = url.pathname;
    state.requests.push({ method: req.method, path, query: url.search, port: listener.port,
                          scheme: listener.scheme, time: Date.now(), cookie: req.headers.cookie || '' });
    try {
      if (!path.startsWith('/control/') && failing(req, res)) return undefined;
      if (req.method === 'GET' && path === '/ha') {
        return send(res, 302, 'text/plain', 'Found', { Location: '/PinPoint/tessaly.html', ...sessionCookie() });
      }
      if (req.method === 'GET' && path === '/PinPoint/tessaly.html') {
        return send(res, 200, 'text/html; charset=utf-8', feeds[served.feed]);
      }
      if (req.method === 'GET' && path === '/hostile') {
        return send(res, 200, 'text/html; charset=utf-8', hostilePage);
      }
      if (req.method === 'GET' && path === '/api/state') {
        const href = url.searchParams.get('href') || '';
        return json(res, 200, { alerts: state.alerts, scripts: takeScriptsFor(href) });
      }
      if (req.method === 'POST' && path === '/report') {
        const body = parseJson(await readBody(req));
        if (body === undefined) return json(res, 400, { error: 'malformed JSON' });
        state.reports.push({ ...body, port: listener.port, scheme: listener.scheme, time: Date.now() });
        return json(res, 200, { ok: true });
      }
      if (path.startsWith('/control/failure') || path === '/control/session' || path === '/control/hang') {
        return await failureControl(req, res, path);
      }
      if (path.startsWith('/control/')) return await control(req, res, path);
      return send(res, 404, 'text/plain', 'Not Found');
    } catch (e) {
      return json(res, 500, { error: String(e && e.message) });
    }
  };
}

async function control(req, res, path) {
  if (path === '/control/alerts' && req.method === 'GET') return json(res, 200, state.alerts);
  if (path === '/control/alerts' && req.method === 'POST') {
    const body = parseJson(await readBody(req));
    if (!body || typeof body.name !== 'string' || !body.name.trim()) {
      return json(res, 400, { error: 'expected {"name": "...", "geo": "..."}' });
    }
    const name = body.name.trim();
    addAlert({ name, geo: typeof body.geo === 'string' && body.geo ? body.geo : defaultGeo(name) });
    return json(res, 200, state.alerts);
  }
  if (path === '/control/alerts' && req.method === 'DELETE') {
    clearAlerts();
    return json(res, 200, state.alerts);
  }
  if (path.startsWith('/control/alerts/') && req.method === 'DELETE') {
    removeAlert(decodeURIComponent(path.slice('/control/alerts/'.length)));
    return json(res, 200, state.alerts);
  }
  if (path === '/control/eval' && req.method === 'POST') {
    const body = parseJson(await readBody(req));
    if (!body || typeof body.script !== 'string') return json(res, 400, { error: 'expected {"script": "..."}' });
    state.scripts.push({ script: body.script, target: typeof body.target === 'string' ? body.target : '' });
    return json(res, 200, { queued: state.scripts.length });
  }
  if (path === '/control/reports' && req.method === 'GET') return json(res, 200, state.reports);
  if (path === '/control/reports' && req.method === 'DELETE') {
    state.reports = [];
    return json(res, 200, []);
  }
  if (path === '/control/requests' && req.method === 'GET') return json(res, 200, state.requests);
  if (path === '/control/requests' && req.method === 'DELETE') {
    state.requests = [];
    return json(res, 200, []);
  }
  return json(res, 404, { error: `no control route ${req.method} ${path}` });
}

// Failing on demand, for the client's recovery tests: "down" drops every connection that asks for
// anything but the control API (the client sees the server vanish), "status" answers every such
// request with one 5xx status, "none" is healthy. A lasting session cookie, once set, comes with the
// start address; every request's Cookie header is kept in the request log. "hang" makes the client
// page spin in an endless script.
const failure = { mode: 'none', status: 502, session: '' };
const served = { feed: 'lives' };

function failing(req, res) {
  if (failure.mode === 'down') {
    req.socket.destroy();
    return true;
  }
  if (failure.mode === 'status') {
    send(res, failure.status, 'text/plain', `Error ${failure.status}`);
    return true;
  }
  return false;
}

function sessionCookie() {
  if (!failure.session) return {};
  return { 'Set-Cookie': `tessaly_session=${failure.session}; Max-Age=31536000; Path=/; Secure; HttpOnly; SameSite=Lax` };
}

async function failureControl(req, res, path) {
  if (req.method !== 'POST') return json(res, 405, { error: 'POST only' });
  const body = parseJson(await readBody(req)) || {};
  if (path === '/control/failure') {
    const mode = body.mode;
    const status = body.status === undefined ? 502 : Number(body.status);
    if (!['none', 'down', 'status'].includes(mode) || !Number.isInteger(status) || status < 500 || status > 599) {
      return json(res, 400, { error: 'expected {"mode": "none"|"down"|"status", "status": 5xx}' });
    }
    Object.assign(failure, { mode, status });
    console.log(`failure mode ${mode}${mode === 'status' ? ` ${status}` : ''}`);
    return json(res, 200, { mode, status });
  }
  if (path === '/control/session') {
    const value = typeof body.value === 'string' ? body.value : '';
    if (!/^[A-Za-z0-9_-]*$/.test(value)) return json(res, 400, { error: 'expected {"value": "[A-Za-z0-9_-]*"}' });
    failure.session = value;
    return json(res, 200, { session: value });
  }
  state.scripts.push({ script: 'for (;;) {}', target: 'tessaly.html' });
  console.log('page hang queued');
  return json(res, 200, { queued: state.scripts.length });
}

function listen(server, listener) {
  listener.open = () => listen(server, listener);
  listener.servers = [];
  // Both loopback families: "localhost" may resolve to either.
  return Promise.all(['127.0.0.1', '::1'].map((host) => new Promise((resolve, reject) => {
    const s = server();
    listener.servers.push(s);
    s.on('error', (e) => (e.code === 'EADDRNOTAVAIL' && host === '::1' ? resolve() : reject(e)));
    s.listen(listener.port, host, resolve);
  }))).then(() => console.log(`listening ${listener.port} ${listener.scheme}`));
}

// The server gone, as a restart or a pulled cable leaves it: nothing listens, and every connection
// already open ends.
function stopListening(listener) {
  Promise.all(listener.servers.map((s) => new Promise((resolve) => {
    s.close(resolve);
    s.closeAllConnections();
  }))).then(() => console.log(`stopped ${listener.port}`));
}

function startDemo() {
  const arrivals = [
    [5000, 'Fire alarm, Building C, 2nd floor', '47.376, 8.541'],
    [20000, 'Medical emergency, Reception', '47.377, 8.539'],
    [40000, 'Intruder reported, Car park B', '47.375, 8.544'],
  ];
  for (const [delay, name, geo] of arrivals) setTimeout(() => addAlert({ name, geo }), delay);
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  let tls;
  try {
    tls = { cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) };
  } catch (e) {
    fail(`cannot read certificate or key: ${e.message}`);
  }
  opts.alerts.forEach(addAlert);

  const listeners = [{ port: opts.port, scheme: 'https' }];
  if (opts.altPort) listeners.push({ port: opts.altPort, scheme: 'https' });
  if (opts.httpPort) listeners.push({ port: opts.httpPort, scheme: 'http' });
  Promise.all(listeners.map((l) => listen(
    () => (l.scheme === 'https' ? https.createServer(tls, handler(l)) : http.createServer(handler(l))), l)))
    .then(() => {
      console.log('ready');
      if (opts.demo) startDemo();
    })
    .catch((e) => {
      console.error(`alert-server: cannot listen: ${e.message}`);
      process.exit(1);
    });

  readline.createInterface({ input: process.stdin }).on('line', (line) => {
    const [command, ...rest] = line.trim().split(' ');
    const arg = rest.join(' ').trim();
    if (command === 'add' && arg) addAlert(parseAlert(arg));
    else if (command === 'remove' && arg) removeAlert(arg);
    else if (command === 'clear') clearAlerts();
    else if (command === 'feed' && Object.hasOwn(feeds, arg)) {
      served.feed = arg;
      console.log(`feed ${arg}`);
    } else if (command === 'stop') stopListening(listeners[0]);
    else if (command === 'start') listeners[0].open().catch((e) => console.error(`alert-server: cannot listen: ${e.message}`));
    else if (command) console.error(`alert-server: unknown command: ${line}`);
  });
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(0));
}

main();
