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
          if (response.ok) {
            resolve(text.length ? JSON.parse(text) : null);
          } else {
            reject(text);
          }
        });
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
  return script;
}

std::string opener_script_api() { return std::string(kOpenerApi); }

}  // namespace zarn
