// The two real engines behind one small interface, and the page server both of them load from.
//
//   engine.open(url, scripts)   fresh document state; `scripts` run at document start in every frame
//   engine.eval(body, ms)       runs an async function body in the top document, returns its value
//   engine.advance(ms)          moves the page clock of every frame forward, firing due timers
//   engine.pageErrors()         uncaught errors the engine reported outside the page's own handlers
//   engine.close()

import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import http from 'node:http';
import { createInterface } from 'node:readline';
import { timerShim } from './page_scripts.mjs';

export const CHROMIUM = '/usr/bin/chromium';

// Serves every test host name: both engines send all requests here as to an HTTP proxy, so a page
// can live on any host (the monitor looks at the whole URL, host included) without a resolver.
export async function startPageServer() {
  let pages = new Map();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, `http://${req.headers.host}`);
    const html = pages.get(url.host + url.pathname) ?? pages.get(url.pathname) ?? pages.get('*');
    if (html === undefined || url.pathname === '/favicon.ico') {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(html);
  });
  server.keepAliveTimeout = 1000;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    proxy: `http://127.0.0.1:${server.address().port}`,
    // `map`: "host/path" or "/path" or "*" -> HTML.
    setPages(map) { pages = new Map(Object.entries(map)); },
    close() { server.closeAllConnections(); return new Promise((resolve) => server.close(resolve)); },
  };
}

// A test document: the first script in the head notes which globals exist beyond those present
// before the monitor ran, so a monitor that leaks names into the page is caught.
export function pageHtml(body) {
  return '<!doctype html><html><head><meta charset="utf-8"><title>alerts</title><script>' +
    'if (window.__test__) window.__test__.addedGlobals = Object.getOwnPropertyNames(window)' +
    '.filter(function (n) { return window.__test__.globalsBefore.indexOf(n) < 0; });' +
    `</script></head><body>${body}</body></html>`;
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

export class ChromiumEngine {
  // `pageClock: false` leaves time to the caller's own timer shim instead of Playwright's clock.
  static async start({ proxy, pageClock = true }) {
    if (!existsSync(CHROMIUM)) {
      throw new Error(`${CHROMIUM} is missing: install Debian's chromium (scripts/install-deps.sh test)`);
    }
    let playwright;
    try {
      playwright = await import('playwright-core');
    } catch {
      throw new Error('playwright-core is missing: run `npm ci` in tests/monitor (scripts/test.sh does)');
    }
    const browser = await withTimeout(playwright.chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      proxy: { server: proxy },
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
             '--disable-sync', '--no-first-run', '--autoplay-policy=no-user-gesture-required'],
    }), 60000, 'chromium launch');
    return new ChromiumEngine(browser, pageClock);
  }

  constructor(browser, pageClock) {
    this.name = 'chromium';
    this.browser = browser;
    this.pageClock = pageClock;
    this.context = null;
    this.page = null;
    this.errors = [];
  }

  async open(url, scripts) {
    if (this.context) await this.context.close();
    this.errors = [];
    this.context = await this.browser.newContext();
    this.page = await this.context.newPage();
    this.page.on('pageerror', (e) => this.errors.push(String(e)));
    // The clock is installed first so the monitor's timers are the controlled ones, and paused so
    // page time moves only when a case says so.
    if (this.pageClock) {
      await this.page.clock.install({ time: 0 });
      await this.page.clock.pauseAt(1000);
    }
    for (const content of this.pageClock ? scripts : [timerShim, ...scripts]) {
      await this.page.addInitScript({ content });
    }
    await withTimeout(this.page.goto(url), 20000, `load ${url}`);
  }

  eval(body, ms = 20000) {
    return withTimeout(this.page.evaluate(`(async () => { ${body} })()`), ms, 'evaluate');
  }

  advance(ms) {
    const done = this.pageClock ? this.page.clock.runFor(ms)
      : this.page.evaluate(`window.__testClock.advanceAll(${Number(ms)})`);
    return withTimeout(done, 60000, `advance ${ms} ms`);
  }

  pageErrors() { return this.errors; }

  async close() {
    await this.browser.close();
  }
}

// Drives tests/monitor/webkit_harness (a WebKitWebView in a GTK window under Xvfb) over JSON lines.
export class WebKitEngine {
  static async start({ proxy, harness, xvfbRun }) {
    if (!harness || !existsSync(harness)) {
      throw new Error(`WebKitGTK harness not found at ${harness}: build the monitor_webkit_harness target`);
    }
    const engine = new WebKitEngine();
    const command = xvfbRun || 'xvfb-run';
    engine.child = spawn(command, ['-a', '-s', '-screen 0 1280x1024x24 -nolisten tcp', harness, '--proxy', proxy], {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: { ...process.env, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' },
    });
    engine.child.on('error', (e) => engine.fail(new Error(`cannot start ${command}: ${e.message}`)));
    engine.child.on('exit', (code, signal) => engine.fail(new Error(
      `WebKitGTK harness ended (${signal || code}); its last output:\n${engine.stderr.slice(-4000)}`)));
    engine.child.stderr.on('data', (chunk) => { engine.stderr = (engine.stderr + chunk).slice(-20000); });
    createInterface({ input: engine.child.stdout }).on('line', (line) => engine.onLine(line));
    // A first answered request proves the display and the engine came up.
    await engine.request({ cmd: 'eval', js: 'return 1;' }, 60000);
    return engine;
  }

  constructor() {
    this.name = 'webkit';
    this.nextId = 1;
    this.waiting = new Map();
    this.stderr = '';
    this.dead = null;
  }

  fail(error) {
    this.dead = error;
    for (const { reject } of this.waiting.values()) reject(error);
    this.waiting.clear();
  }

  onLine(line) {
    let message;
    try { message = JSON.parse(line); } catch { return; }
    const entry = this.waiting.get(message.id);
    if (!entry) return;
    this.waiting.delete(message.id);
    if (message.ok) entry.resolve(message.value); else entry.reject(new Error(message.error));
  }

  request(message, ms = 20000) {
    if (this.dead) return Promise.reject(this.dead);
    const id = this.nextId++;
    const answer = new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
    this.child.stdin.write(JSON.stringify({ id, ...message }) + '\n');
    return withTimeout(answer, ms, `harness ${message.cmd}`).finally(() => this.waiting.delete(id));
  }

  async open(url, scripts) {
    await this.request({ cmd: 'scripts', scripts: [timerShim, ...scripts] });
    await this.request({ cmd: 'load', url });
  }

  eval(body, ms = 20000) { return this.request({ cmd: 'eval', js: body }, ms); }

  advance(ms) {
    return this.request({ cmd: 'eval', js: `await window.__testClock.advanceAll(${Number(ms)});` }, 60000);
  }

  pageErrors() { return []; }

  async close() {
    if (!this.child || this.child.exitCode !== null) return;
    const ended = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.stdin.end();
    await withTimeout(ended, 10000, 'harness exit').catch(() => this.child.kill('SIGTERM'));
  }
}

export async function startEngine(name, options) {
  if (name === 'chromium') return ChromiumEngine.start(options);
  if (name === 'webkit') return WebKitEngine.start(options);
  throw new Error(`unknown engine ${name}`);
}
