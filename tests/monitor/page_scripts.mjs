// Scripts placed into every test document before the page monitor: a deterministic timer shim (for
// engines without a clock controller) and the instrumentation that observes what the monitor does.

// Replaces the page's timers with a virtual clock. `__testClock.advance(ms)` fires due timers in
// due-time order (ties in the order they were set, as browsers do) and lets promise callbacks run
// after each one, so "Invoke succeeded" lines land as they would in real time. `advanceAll` does the
// same in every same-origin frame below.
export const timerShim = `(function () {
  var realSetTimeout = window.setTimeout.bind(window);
  var timers = new Map();
  var now = 0;
  var nextId = 1;
  function add(fn, delay, args, repeat) {
    var id = nextId++;
    var wait = Math.max(0, Number(delay) || 0);
    timers.set(id, { fn: fn, at: now + wait, every: repeat ? Math.max(1, wait) : 0, args: args, id: id });
    return id;
  }
  function clear(id) { timers.delete(id); }
  function nextDue(end) {
    var best = null;
    timers.forEach(function (t) {
      if (t.at <= end && (!best || t.at < best.at || (t.at === best.at && t.id < best.id))) best = t;
    });
    return best;
  }
  function fire(t) {
    if (t.every) { t.at += t.every; } else { timers.delete(t.id); }
    try {
      if (typeof t.fn === 'function') t.fn.apply(window, t.args); else (0, eval)(String(t.fn));
    } catch (e) {
      // An uncaught error in a real timer reaches the page's error handlers; so does this one.
      window.dispatchEvent(new ErrorEvent('error', { message: String(e && e.message || e), error: e }));
    }
  }
  window.setTimeout = function (fn, delay) { return add(fn, delay, [].slice.call(arguments, 2), false); };
  window.setInterval = function (fn, delay) { return add(fn, delay, [].slice.call(arguments, 2), true); };
  window.clearTimeout = clear;
  window.clearInterval = clear;
  function settle() { return new Promise(function (resolve) { realSetTimeout(resolve, 0); }); }
  var clock = {
    now: function () { return now; },
    // Fires everything due within ms; with sync set, no promise callbacks run in between.
    advance: async function (ms, sync) {
      var end = now + ms;
      for (var t = nextDue(end); t; t = nextDue(end)) {
        now = t.at;
        fire(t);
        if (!sync) await settle();
      }
      now = end;
      if (!sync) await settle();
    },
    // Runs every repeating timer of this period once, without moving time: one more poll for
    // measurements that must not run into the re-arm.
    fireRepeating: function (period) {
      timers.forEach(function (t) { if (t.every === period) t.fn.apply(window, t.args); });
    },
    advanceAll: async function (ms) {
      await clock.advance(ms);
      for (var i = 0; i < window.frames.length; i++) {
        var child = null;
        try { child = window.frames[i].__testClock; } catch (e) { child = null; }
        if (child) await child.advanceAll(ms);
      }
    }
  };
  Object.defineProperty(window, '__testClock', { value: clock });
})();`;

// Options: bridge "ok" | "reject" | "pending" | "throw" | "absent"; notification "default" |
// "granted" | "denied" | "absent" | "real"; audio "real" | "ctor-throws" | "start-throws" | "held";
// openSpy: replace the browser's window.open with a recorder before the monitor keeps it.
export function instrumentation(options) {
  return `(function (options) {
  var test = { logs: [], calls: [], tones: [], contexts: [], errors: [], opens: [], notificationRequests: 0,
               rejection: 'refused: not permitted in this window' };
  Object.defineProperty(window, '__test__', { value: test });

  window.addEventListener('error', function (e) { test.errors.push('error: ' + e.message); });
  window.addEventListener('unhandledrejection', function (e) { test.errors.push('unhandled: ' + String(e.reason)); });

  var realLog = console.log;
  console.log = function () {
    test.logs.push([].slice.call(arguments).map(function (a) { return typeof a === 'string' ? a : { value: String(a) }; }));
    return realLog.apply(this, arguments);
  };

  if (options.bridge !== 'absent') {
    var bridge = { core: { invoke: function (command, args) {
      test.calls.push({ command: command, args: JSON.parse(JSON.stringify(args)), argsIsObject: typeof args === 'object' });
      if (options.bridge === 'throw') throw new Error('bridge broke');
      if (options.bridge === 'reject') return Promise.reject(test.rejection);
      if (options.bridge === 'pending') return new Promise(function () {});
      return Promise.resolve(null);
    } } };
    Object.defineProperty(window, '__ZARN__', { value: bridge, configurable: true });
  }

  if (options.notification === 'absent') {
    delete window.Notification;
  } else if (options.notification !== 'real') {
    var permission = options.notification || 'default';
    var FakeNotification = function () { throw new Error('the monitor must never show a notification'); };
    Object.defineProperty(FakeNotification, 'permission', { get: function () { return permission; } });
    FakeNotification.requestPermission = function () {
      test.notificationRequests++;
      return Promise.resolve('denied');
    };
    Object.defineProperty(window, 'Notification', { value: FakeNotification, configurable: true, writable: true });
  }

  if (options.openSpy) {
    test.openResult = { opened: 'by the browser' };
    window.open = function () {
      test.opens.push({ thisIsWindow: this === window, thisTag: this && this.tag, args: [].slice.call(arguments) });
      return test.openResult;
    };
  }

  var RealContext = window.AudioContext;
  if (options.audio === 'ctor-throws') {
    window.AudioContext = function () { throw new Error('no audio device'); };
  } else if (RealContext) {
    var edges = [];
    var realConnect = AudioNode.prototype.connect;
    AudioNode.prototype.connect = function (target) {
      edges.push([this, target]);
      return realConnect.apply(this, arguments);
    };
    var SpyContext = function () {
      var ctx = new RealContext();
      test.contexts.push(ctx);
      // As when an engine keeps audio back until a user gesture: the context never runs.
      if (options.audio === 'held') ctx.suspend();
      return ctx;
    };
    SpyContext.prototype = RealContext.prototype;
    window.AudioContext = SpyContext;
    var realStart = OscillatorNode.prototype.start;
    var realStop = OscillatorNode.prototype.stop;
    OscillatorNode.prototype.start = function () {
      var osc = this;
      var gainEdge = edges.find(function (e) { return e[0] === osc; });
      var gain = gainEdge && gainEdge[1];
      var toDestination = !!gain && edges.some(function (e) { return e[0] === gain && e[1] === osc.context.destination; });
      test.tones.push({ osc: osc, context: osc.context, frequency: osc.frequency.value, type: osc.type,
                        gain: gain && gain.gain ? gain.gain.value : null, toDestination: toDestination,
                        startArgs: arguments.length, stopAfter: null, ended: false });
      var tone = test.tones[test.tones.length - 1];
      osc.addEventListener('ended', function () { tone.ended = true; });
      if (options.audio === 'start-throws') throw new Error('audio device lost');
      return realStart.apply(this, arguments);
    };
    OscillatorNode.prototype.stop = function (when) {
      var osc = this;
      var tone = test.tones.find(function (t) { return t.osc === osc; });
      if (tone) tone.stopAfter = when - osc.context.currentTime;
      return realStop.apply(this, arguments);
    };
  }

  // What a page sees of the monitor's state, in plain JSON.
  test.snapshot = function () {
    return JSON.parse(JSON.stringify({
      href: location.href,
      logs: test.logs,
      calls: test.calls,
      tones: test.tones.map(function (t) {
        return { frequency: t.frequency, type: t.type, gain: t.gain, toDestination: t.toDestination,
                 startArgs: t.startArgs, stopAfter: t.stopAfter, ended: t.ended, state: t.context.state };
      }),
      contexts: test.contexts.map(function (c) { return c.state; }),
      errors: test.errors,
      opens: test.opens,
      notificationRequests: test.notificationRequests,
      notificationType: typeof window.Notification,
      addedGlobals: test.addedGlobals || null
    }));
  };
  test.globalsBefore = Object.getOwnPropertyNames(window);
})(${JSON.stringify(options)});`;
}
