// Shows what the host hands over: the server, the failure and when the next try comes. Every text
// is set as text, never as markup, whatever it holds.
(function () {
  var timer = null;

  function field(id) {
    return document.getElementById(id);
  }

  function setText(id, text) {
    var element = field(id);
    if (element) {
      element.textContent = String(text);
    }
  }

  function tick(due) {
    var countdown = field('countdown');
    // The document may have been replaced by the page it was waiting for.
    if (!countdown) {
      clearInterval(timer);
      return;
    }
    var left = Math.ceil((due - Date.now()) / 1000);
    countdown.textContent = left > 0 ? 'Next try in ' + left + ' s' : 'Trying again now\u2026';
  }

  window.showNotConnected = function (notice) {
    if (!notice || typeof notice !== 'object') {
      return;
    }
    setText('server', notice.server);
    setText('reason', notice.reason);
    var due = Date.now() + Math.max(0, Number(notice.retryInMs) || 0);
    clearInterval(timer);
    tick(due);
    timer = setInterval(function () { tick(due); }, 250);
  };
})();
