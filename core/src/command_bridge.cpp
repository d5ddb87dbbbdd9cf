// The command bridge: the one way a page calls the application's commands, and a security boundary.
// Every request is screened on its method, address and Origin before its body is read or any handler
// runs.

#include "zarn/command_bridge.hpp"

#include <algorithm>
#include <exception>

#include "http_text.hpp"
#include "zarn/http.hpp"
#include "zarn/url.hpp"

namespace zarn {
namespace {

using http_text::bytes_of;
using http_text::iequals;
using http_text::percent_decode;
using http_text::reason_for;
using http_text::trim;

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
  response.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, " + std::string(kCallHeader));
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

// The command named by a bridge address: its path without the leading slash, percent-decoded.
std::optional<std::string> bridge_command(const HttpRequest& request) {
  const auto url = Url::parse(request.url);
  if (!url) return std::nullopt;
  auto command = percent_decode(url->path().starts_with('/') ? url->path().substr(1) : url->path());
  if (!command || command->empty()) return std::nullopt;
  return command;
}

}  // namespace

std::optional<HttpResponse> screen_bridge_request(const HttpRequest& request, std::string_view window_label,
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
  const auto command = bridge_command(request);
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

void route_bridge_request(const HttpRequest& request, std::string_view window_label, std::string_view webview_label,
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
    if (auto refusal = screen_bridge_request(request, window_label, webview_label, authority)) {
      send(std::move(*refusal));
      return;
    }
    const std::string command = bridge_command(request).value();
    if (request.body.size() > kMaxBridgeBodySize) {
      send(bridge_text(413, origin, "the arguments of command " + command + " exceed the limit of " +
                                        std::to_string(kMaxBridgeBodySize) + " bytes"));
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

std::optional<std::string> document_origin(std::string_view url) {
  const auto parsed = Url::parse(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || parsed->host().empty()) {
    return std::nullopt;
  }
  return parsed->scheme() + "://" + written_authority(*parsed);
}

std::optional<PageCommand> page_command(std::string_view message, std::string_view source_url,
                                        std::string_view bridge_base) {
  auto line = [&message]() -> std::optional<std::string_view> {
    const auto end = message.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view text = message.substr(0, end);
    message.remove_prefix(end + 1);
    return text;
  };
  const auto tag = line();
  if (!tag || *tag != kPageCommandTag) return std::nullopt;
  const auto number = line();
  const auto command = line();
  if (!number || number->empty() || number->size() > 15 || !command || command->empty()) return std::nullopt;
  PageCommand call;
  for (const char c : *number) {
    if (c < '0' || c > '9') return std::nullopt;
    call.id = call.id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Only what encodeURIComponent leaves in a name: the command stays one path segment of the address.
  constexpr std::string_view kSegment =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()%";
  if (command->find_first_not_of(kSegment) != std::string_view::npos) return std::nullopt;
  call.request.method = "POST";
  call.request.url = std::string(bridge_base) + "/" + std::string(*command);
  if (auto origin = document_origin(source_url)) call.request.headers.emplace_back("Origin", std::move(*origin));
  call.request.headers.emplace_back("Content-Type", "application/json");
  call.request.headers.emplace_back(std::string(kCallHeader), std::string(*number));
  call.request.body.assign(message.begin(), message.end());
  return call;
}

std::string page_command_answer(std::uint64_t id, const HttpResponse& response) {
  const nlohmann::json answer{{kPageCommandTag, id},
                              {"status", response.status},
                              {"body", std::string(response.body.begin(), response.body.end())}};
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zarn
