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
  var waiting = Object.create(null);
  var lastCall = 0;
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
  function sendOverChannel(command, body, resolve, reject) {
    if (!post || typeof body !== 'string') {
      return false;
    }
    var id = ++lastCall;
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
      fetchFn(base + '/' + encodeURIComponent(String(command)), {
        method: 'POST',
        headers: { 'Content-Type': type },
        body: body
      }).then(function (response) {
        return response.text().then(function (text) {
          settle(response.ok, text, resolve, reject);
        });
      }, function (error) {
        if (error instanceof NetworkError && sendOverChannel(command, body, resolve, reject)) {
          return;
        }
        reject(error && error.message ? error.message : String(error));
      }).catch(function (error) {
        reject(error && error.message ? error.message : String(error));
      });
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
  return script;
}

std::string opener_script_api() { return std::string(kOpenerApi); }

}  // namespace zarn
