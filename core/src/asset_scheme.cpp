// The scheme of the application's own pages, served from the asset table.

#include "zarn/asset_scheme.hpp"

#include <algorithm>
#include <cctype>

#include "http_text.hpp"
#include "zarn/http.hpp"
#include "zarn/url.hpp"

namespace zarn {
namespace {

using http_text::bytes_of;
using http_text::percent_decode;
using http_text::reason_for;

std::string_view content_type_for(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string extension(path.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (extension == ext) {
      return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace

HttpResponse serve_asset(const Assets& assets, const HttpRequest& request) {
  HttpResponse response;
  auto text = [&](int status, std::string_view body) {
    response.status = status;
    response.reason = std::string(reason_for(status));
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body = bytes_of(body);
    return response;
  };
  const bool head = request.method == "HEAD";
  if (request.method != "GET" && !head) {
    text(405, "method not allowed");
    response.headers.emplace_back("Allow", "GET, HEAD");
    return response;
  }
  const auto url = Url::parse(request.url);
  if (!url) {
    return text(400, "invalid request URL");
  }
  const auto decoded = percent_decode(url->path());
  if (!decoded) {
    return text(404, "not found");
  }
  const std::string key = *decoded == "/" || decoded->empty() ? "/index.html" : *decoded;
  auto bytes = assets.get(key);
  if (!bytes) {
    return text(404, "not found");
  }
  response.status = 200;
  response.reason = "OK";
  response.headers = {{"Content-Type", std::string(content_type_for(key))},
                      {"Content-Length", std::to_string(bytes->size())},
                      {"X-Content-Type-Options", "nosniff"}};
  if (!head) {
    response.body = std::move(*bytes);
  }
  return response;
}

}  // namespace zarn
