#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zarn/command_bridge.hpp"
#include "zarn/http.hpp"

namespace zarn {
namespace {

// The bridge object is defined once per document and cannot be replaced or removed by the page.
// Requests go through the fetch captured when the document starts, so a page that later patches
// window.fetch does not see the calls.
constexpr std::string_view kCoreApi = R"js((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__ZARN__')) {
    return;
  }
  var base = __BRIDGE_BASE__;
  var fetchFn = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  var toString = Object.prototype.toString;
  var NetworkError = TypeError;
  // The page channel of an engine whose host answers commands there too, for a runtime that refuses
  // the bridge request on its way (a public page reaching a local address): the request fails as a
  // network error, never with an answer, and the same call goes over the channel instead.
  var channel = window.chrome && window.chrome.webview;
  var post = channel && typeof channel.postMessage === 'function' &&
    typeof channel.addEventListener === 'function' ? channel.postMessage.bind(channel) : null;
  var tag = __PAGE_COMMAND_TAG__;
  var callHeader = __CALL_HEADER__;
  // A bridge request can also stay pending (a preflight or a deferral the runtime never completes) or
  // come back refused (its Origin added only after the host saw it). Past this wait, or on any answer
  // but a success, the call goes over the page channel too; the host carries one call out once,
  // whichever road brings it first, so both roads carry the same number.
  var patience = 2000;
  var setTimer = typeof window.setTimeout === 'function' ? window.setTimeout.bind(window) : null;
  var clearTimer = typeof window.clearTimeout === 'function' ? window.clearTimeout.bind(window) : null;
  var waiting = Object.create(null);
  // Numbers start at a random point, so two documents of one origin never share one: the host tells
  // calls apart by origin and number. 48 bits stay exact in a double and within 15 digits.
  var lastCall = (function () {
    var crypto = window.crypto;
    if (crypto && typeof crypto.getRandomValues === 'function') {
      var words = crypto.getRandomValues(new Uint32Array(2));
      return (words[0] & 0xffff) * 0x100000000 + words[1];
    }
    return Math.floor(Math.random() * 0x1000000000000);
  })();
  if (post) {
    channel.addEventListener('message', function (event) {
      var answer = event.data;
      if (!answer || typeof answer !== 'object' || typeof answer[tag] !== 'number') {
        return;
      }
      var call = waiting[answer[tag]];
      if (!call) {
        return;
      }
      delete waiting[answer[tag]];
      settle(answer.status >= 200 && answer.status < 300, String(answer.body), call.resolve, call.reject);
    });
  }

  function settle(ok, text, resolve, reject) {
    if (!ok) {
      reject(text);
      return;
    }
    try {
      resolve(text.length ? JSON.parse(text) : null);
    } catch (error) {
      reject(error && error.message ? error.message : String(error));
    }
  }

  // Whether the call went over the page channel; only JSON arguments can.
  function sendOverChannel(id, command, body, resolve, reject) {
    if (!post || typeof body !== 'string') {
      return false;
    }
    waiting[id] = { resolve: resolve, reject: reject };
    try {
      post(tag + '\n' + id + '\n' + encodeURIComponent(String(command)) + '\n' + body);
    } catch (error) {
      delete waiting[id];
      return false;
    }
    return true;
  }

  function isBytes(value) {
    return toString.call(value) === '[object ArrayBuffer]' || ArrayBuffer.isView(value);
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      if (!fetchFn) {
        reject('the command bridge is not available in this document');
        return;
      }
      var body;
      var type;
      if (isBytes(args)) {
        body = args;
        type = 'application/octet-stream';
      } else {
        body = JSON.stringify(args === undefined ? {} : args);
        type = 'application/json';
      }
      // The first answer settles the call, by whichever road it came.
      var settled = false;
      var timer = null;
      function done(ok, text) {
        if (settled) {
          return;
        }
        settled = true;
        if (timer !== null && clearTimer) {
          clearTimer(timer);
        }
        settle(ok, text, resolve, reject);
      }
      function fail(error) {
        done(false, error && error.message ? error.message : String(error));
      }
      var id = ++lastCall;
      var both = !!post && typeof body === 'string';
      var sent = false;
      // Sends the call over the page channel once; whether it went (or had gone) that way.
      function second() {
        if (!sent && !settled) {
          sent = sendOverChannel(id, command, body, function (value) {
            if (!settled) {
              settled = true;
              resolve(value);
            }
          }, function (reason) {
            if (!settled) {
              settled = true;
              reject(reason);
            }
          });
        }
        return sent;
      }
      var headers = { 'Content-Type': type };
      if (both) {
        headers[callHeader] = String(id);
        if (setTimer) {
          timer = setTimer(second, patience);
        }
      }
      fetchFn(base + '/' + encodeURIComponent(String(command)), {
        method: 'POST',
        headers: headers,
        body: body
      }).then(function (response) {
        return response.text().then(function (text) {
          if (!response.ok && both && second()) {
            return;
          }
          done(response.ok, text);
        });
      }, function (error) {
        if ((error instanceof NetworkError || sent) && both && second()) {
          return;
        }
        fail(error);
      }).catch(fail);
    });
  }

  var api = {};
  Object.defineProperty(api, 'core', {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: true
  });
  Object.defineProperty(window, '__ZARN__', {
    value: api,
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)js";

constexpr std::string_view kOpenerApi = R"js((function () {
  'use strict';
  var api = window.__ZARN__;
  if (!api || !api.core || Object.prototype.hasOwnProperty.call(api, 'opener')) {
    return;
  }
  var invoke = api.core.invoke;
  Object.defineProperty(api, 'opener', {
    value: Object.freeze({
      openUrl: function (url, openWith) {
        return invoke('opener:open_url', { url: url, with: openWith });
      },
      openPath: function (path, openWith) {
        return invoke('opener:open_path', { path: path, with: openWith });
      },
      revealItemInDir: function (path) {
        return invoke('opener:reveal_item_in_dir', { path: path });
      }
    }),
    writable: false,
    configurable: false,
    enumerable: true
  });
})();
)js";

}  // namespace

std::string core_script_api(std::string_view bridge_base) {
  std::string script(kCoreApi);
  const std::string_view placeholder = "__BRIDGE_BASE__";
  // A JSON string is a valid JavaScript string literal, whatever the base holds.
  script.replace(script.find(placeholder), placeholder.size(),
                 nlohmann::json(std::string(bridge_base)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
  const std::string_view tag = "__PAGE_COMMAND_TAG__";
  script.replace(script.find(tag), tag.size(), nlohmann::json(std::string(kPageCommandTag)).dump());
  const std::string_view header = "__CALL_HEADER__";
  script.replace(script.find(header), header.size(), nlohmann::json(std::string(kCallHeader)).dump());
  return script;
}

std::string opener_script_api() { return std::string(kOpenerApi); }

}  // namespace zarn
