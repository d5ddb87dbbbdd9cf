(function () {
  // Pages of the alert server open links in new windows; the host has no place for them, so a
  // named URL replaces the current document (or frame) instead.
  var originalOpen = window.open;
  window.open = function (url) {
    if (url) {
      window.location.href = url;
      return null;
    }
    return originalOpen.apply(this, arguments);
  };

  var href = window.location.href;
  if (href.indexOf('/ha') === -1 && href.indexOf('tessaly.html') === -1) {
    return;
  }

  // Some documents have no Notification interface at all; asking for permission is a courtesy
  // and must never cost the document its monitoring.
  try {
    if (typeof Notification !== 'undefined' && Notification.permission === 'default') {
      var asked = Notification.requestPermission();
      if (asked && typeof asked.then === 'function') {
        asked.then(null, function () {});
      }
    }
  } catch (e) {
  }

  function callNative(name) {
    var bridge = window.__ZARN__;
    if (!bridge || !bridge.core || typeof bridge.core.invoke !== 'function') {
      return;
    }
    // Wrapping the call turns a synchronous throw into a logged failure, so one broken call never
    // stops the tone or the alerts after it.
    new Promise(function (resolve) {
      resolve(bridge.core.invoke('alert_detected', { name: name }));
    }).then(function () {
      console.log('[VigiloGuard] Invoke succeeded');
    }, function (error) {
      console.log('[VigiloGuard] Invoke failed:', error);
    });
  }

  function playTone() {
    var ctx = null;
    var released = false;
    // Each tone owns its audio context. Engines cap and leak contexts that are never closed, and
    // re-announcing every two minutes for weeks would exhaust them, so each one is closed as soon
    // as its tone is over.
    function release() {
      if (released || !ctx) {
        return;
      }
      released = true;
      try {
        var closing = ctx.close();
        if (closing && typeof closing.then === 'function') {
          closing.then(null, function () {});
        }
      } catch (e) {
      }
    }
    try {
      ctx = new AudioContext();
      var oscillator = ctx.createOscillator();
      var gain = ctx.createGain();
      oscillator.connect(gain);
      gain.connect(ctx.destination);
      oscillator.frequency.value = 800;
      gain.gain.value = 0.3;
      oscillator.onended = release;
      oscillator.start();
      oscillator.stop(ctx.currentTime + 0.5);
      // A context the engine holds back (no user gesture yet) never plays, so its tone never
      // ends; release it anyway once a tone that late is no longer worth playing.
      setTimeout(function () {
        if (ctx.state !== 'running') {
          release();
        }
      }, 5000);
    } catch (e) {
      release();
    }
  }

  function announce(name) {
    console.log('[VigiloGuard] NEW ALERT:', name);
    callNative(name);
    playTone();
  }

  // Each line that, trimmed, begins with "Geo:" marks an alert named by the line above it; the
  // first line has none above it. Searching for the marker rather than splitting and trimming every
  // line keeps a poll close to the cost of reading the text, even with thousands of entries.
  // Returns the names in page order, repeats included.
  function findAlertNames(text) {
    var names = [];
    for (var at = text.indexOf('Geo:'); at !== -1; at = text.indexOf('Geo:', at + 4)) {
      var lineStart = text.lastIndexOf('\n', at - 1) + 1;
      if (lineStart === 0 || (lineStart !== at && text.slice(lineStart, at).trim() !== '')) {
        continue;
      }
      var nameStart = lineStart >= 2 ? text.lastIndexOf('\n', lineStart - 2) + 1 : 0;
      var name = text.slice(nameStart, lineStart - 1).trim();
      if (name !== '' && name !== 'Claim' && name !== 'VIDEO') {
        names.push(name);
      }
    }
    return names;
  }

  function sameNames(a, b) {
    if (a.length !== b.length) {
      return false;
    }
    for (var i = 0; i < a.length; i++) {
      if (a[i] !== b[i]) {
        return false;
      }
    }
    return true;
  }

  var seenAlerts = new Set();
  // The text and the names of the last completed poll, kept while seenAlerts still holds those
  // names. The alert page mostly sits unchanged, or changes only outside its alerts; neither can
  // bring a new alert, and recognising them cheaply keeps a poll close to the cost of reading the
  // text.
  var seenText = null;
  var seenNames = [];

  // Each completed poll tells the top document that this frame's monitor is alive, so the host can
  // tell a watching window from one that only looks like it. The path is all it says: the origin
  // comes from the browser, which no page can choose, and the query may hold what is nobody's business.
  function reportPoll() {
    try {
      if (window.top !== window) {
        window.top.postMessage({ monitorPoll: window.location.pathname }, '*');
      }
    } catch (e) {
    }
  }

  setInterval(function () {
    if (!document.body) {
      return;
    }
    reportPoll();
    var text = document.body.innerText;
    if (text === seenText) {
      return;
    }
    var names = findAlertNames(text);
    if (sameNames(names, seenNames)) {
      seenText = text;
      return;
    }
    var currentAlerts = new Set(names);
    currentAlerts.forEach(function (name) {
      if (!seenAlerts.has(name)) {
        announce(name);
      }
    });
    seenAlerts = currentAlerts;
    seenText = text;
    seenNames = names;
  }, 2000);

  setInterval(function () {
    seenAlerts = new Set();
    seenText = null;
    seenNames = [];
    console.log('[VigiloGuard] Cleared seen alerts - rechecking');
  }, 120000);
})();