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

  var seenAlerts = new Set();

  setInterval(function () {
    if (!document.body) {
      return;
    }
    var lines = document.body.innerText.split('\n');
    var currentAlerts = new Set();
    for (var i = 1; i < lines.length; i++) {
      if (lines[i].trim().startsWith('Geo:')) {
        var name = lines[i - 1].trim();
        if (name !== '' && name !== 'Claim' && name !== 'VIDEO') {
          currentAlerts.add(name);
        }
      }
    }
    currentAlerts.forEach(function (name) {
      if (!seenAlerts.has(name)) {
        announce(name);
      }
    });
    seenAlerts = currentAlerts;
  }, 2000);

  setInterval(function () {
    seenAlerts = new Set();
    console.log('[VigiloGuard] Cleared seen alerts - rechecking');
  }, 120000);
})();