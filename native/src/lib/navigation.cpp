#include "navigation.hpp"

#include <cctype>
#include <cstdio>

#include "zarn/url.hpp"

namespace vigilo {
namespace {

constexpr std::string_view kClientPageMarker = "tessaly.html";
constexpr std::string_view kFrameHead =
    "<head><style>*{margin:0;padding:0}html,body{height:100%;overflow:hidden}"
    "iframe{width:100%;height:100%;border:none}</style></head>";

// Length of the URL's scheme including its colon, or 0 when the text does not start with one.
std::size_t scheme_length(std::string_view url) {
  if (url.empty() || std::isalpha(static_cast<unsigned char>(url.front())) == 0) {
    return 0;
  }
  for (std::size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') {
      return i + 1;
    }
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') {
      return 0;
    }
  }
  return 0;
}

// The address goes inside a double-quoted HTML attribute.
std::string html_attribute(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A single-quoted JavaScript string literal holding text exactly.
std::string js_string(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The frame document's body: one frame on the start address.
std::string frame_body(std::string_view start_address) {
  return "<body><iframe src=\"" + html_attribute(start_address) + "\"></iframe></body>";
}

}  // namespace

std::string_view navigation_path(std::string_view url) {
  std::string_view rest = url.substr(scheme_length(url));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto path_start = rest.find_first_of("/?#");
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

bool targets_client_page_file(std::string_view url) {
  return navigation_path(url).find(kClientPageMarker) != std::string_view::npos;
}

std::string frame_replacement_script(std::string_view start_address) {
  return "document.documentElement.innerHTML = " + js_string(kFrameHead) + " + " +
         js_string(frame_body(start_address)) + ";";
}

std::string frame_document(std::string_view start_address) {
  return "<!DOCTYPE html><html>" + std::string(kFrameHead) + frame_body(start_address) + "</html>";
}

bool is_empty_document(std::string_view top_url) { return top_url.empty() || top_url == "about:blank"; }

bool frame_replacement_allowed(std::string_view top_url, std::string_view start_address) {
  if (is_empty_document(top_url)) return true;
  const auto top = zarn::Url::parse(top_url);
  const auto start = zarn::Url::parse(start_address);
  return top && start && top->scheme() == start->scheme() && top->host() == start->host() &&
         top->port() == start->port();
}

}  // namespace vigilo
