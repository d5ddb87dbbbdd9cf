#include "zarn/http.hpp"

#include <algorithm>
#include <cctype>
#include <exception>

#include "zarn/url.hpp"

namespace zarn {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string_view reason_for(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    default:
      return "Internal Server Error";
  }
}

// Every command-bridge answer names the calling origin, so the page that called can read its refusal
// texts and no other page can read anything; the permission check, not CORS, decides what runs. A
// request without a usable Origin gets no such header: nothing it could be shown to is entitled to it.
HttpResponse bridge_response(int status, std::optional<std::string_view> origin) {
  HttpResponse response;
  response.status = status;
  response.reason = std::string(reason_for(status));
  const bool header_safe = origin && !origin->empty() && origin->size() <= 2048 &&
                           std::all_of(origin->begin(), origin->end(), [](char c) { return c > 0x20 && c < 0x7f; });
  if (header_safe) {
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(*origin));
  }
  response.headers.emplace_back("Vary", "Origin");
  response.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
  response.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

HttpResponse bridge_text(int status, std::optional<std::string_view> origin, std::string_view text) {
  HttpResponse response = bridge_response(status, origin);
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.body = bytes_of(text);
  return response;
}

// Decodes %XX escapes; nothing for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || std::isxdigit(static_cast<unsigned char>(text[i + 1])) == 0 ||
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) == 0) {
      return std::nullopt;
    }
    out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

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

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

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

namespace {

// The command named by a bridge address: its path without the leading slash, percent-decoded.
std::optional<std::string> ipc_command(const HttpRequest& request) {
  const auto url = Url::parse(request.url);
  if (!url) return std::nullopt;
  auto command = percent_decode(url->path().starts_with('/') ? url->path().substr(1) : url->path());
  if (!command || command->empty()) return std::nullopt;
  return command;
}

}  // namespace

std::optional<HttpResponse> screen_ipc_request(const HttpRequest& request, std::string_view window_label,
                                               std::string_view webview_label,
                                               const PermissionAuthority& authority) {
  const auto origin = request.header("Origin");
  if (request.method == "OPTIONS") {
    return bridge_response(204, origin);
  }
  if (request.method != "POST") {
    HttpResponse response = bridge_text(405, origin, "the command bridge accepts only POST requests, not " +
                                                         (request.method.empty() ? std::string("an empty method")
                                                                                 : request.method));
    response.headers.emplace_back("Allow", "POST, OPTIONS");
    return response;
  }
  const auto command = ipc_command(request);
  if (!command) {
    return bridge_text(400, origin, "invalid command bridge URL: " + request.url);
  }
  if (auto allowed = authority.check(*command, window_label, webview_label, origin); !allowed) {
    return bridge_text(400, origin, allowed.error().message);
  }
  return std::nullopt;
}

HttpResponse unreadable_body_response() {
  return bridge_text(400, std::nullopt, "the body of the request cannot be read");
}

void route_ipc_request(const HttpRequest& request, std::string_view window_label, std::string_view webview_label,
                       const PermissionAuthority& authority, const InvokeDispatch& dispatch, Respond respond) {
  // Answers at most once; the caller's respond may throw, and nothing may escape into its C caller.
  auto send = [&respond](HttpResponse response) noexcept {
    try {
      respond(std::move(response));
    } catch (...) {
    }
  };
  const auto origin_header = request.header("Origin");
  const std::optional<std::string> origin =
      origin_header ? std::optional<std::string>(std::string(*origin_header)) : std::nullopt;
  bool handed_over = false;
  try {
    // The permission check comes before anything reads the body or reaches a handler.
    if (auto refusal = screen_ipc_request(request, window_label, webview_label, authority)) {
      send(std::move(*refusal));
      return;
    }
    const std::string command = ipc_command(request).value();
    if (request.body.size() > kMaxIpcBodySize) {
      send(bridge_text(413, origin, "the arguments of command " + command + " exceed the limit of " +
                                        std::to_string(kMaxIpcBodySize) + " bytes"));
      return;
    }

    InvokeBody body;
    const auto content_type = request.header("Content-Type");
    const std::string_view media_type =
        content_type ? trim(content_type->substr(0, content_type->find(';'))) : std::string_view();
    if (iequals(media_type, "application/octet-stream")) {
      body = request.body;
    } else if (request.body.empty()) {
      body = nlohmann::json::object();
    } else {
      try {
        body = nlohmann::json::parse(request.body.begin(), request.body.end());
      } catch (const nlohmann::json::exception& error) {
        // Not only syntax errors: a number out of range is an out_of_range error of the same reader.
        send(bridge_text(400, origin, "invalid JSON arguments for command " + command + ": " + error.what()));
        return;
      }
    }

    if (!dispatch) {
      send(bridge_text(400, origin, "no handler for command " + command));
      return;
    }
    InvokeResolver resolver([respond, origin](Result<nlohmann::json> result) {
      if (result) {
        HttpResponse response = bridge_response(200, origin);
        response.headers.emplace_back("Content-Type", "application/json");
        response.body = bytes_of(result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        respond(std::move(response));
      } else {
        respond(bridge_text(400, origin, result.error().message));
      }
    });
    handed_over = true;
    dispatch(InvokeMessage{command, std::string(window_label), std::string(webview_label), std::move(body)},
             resolver);
  } catch (...) {
    // Once the resolver exists it answers for a throwing handler when its last copy goes.
    if (!handed_over) {
      send(bridge_text(500, origin, "the command bridge failed to handle the request"));
    }
  }
}

}  // namespace zarn
