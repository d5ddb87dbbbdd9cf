#include <shlwapi.h>

#include <algorithm>

#include "host.hpp"

namespace browser_host::webview2 {
namespace {

constexpr ULONG kBodyChunk = 1024;

// Reads the body stream in chunks, as the request arrives, up to limit bytes.
std::vector<std::uint8_t> read_body(IStream* stream, std::size_t limit) {
  std::vector<std::uint8_t> body;
  if (!stream) return body;
  std::uint8_t chunk[kBodyChunk];
  while (body.size() < limit) {
    ULONG got = 0;
    const auto wanted = static_cast<ULONG>(std::min<std::size_t>(kBodyChunk, limit - body.size()));
    const HRESULT result = stream->Read(chunk, wanted, &got);
    if (FAILED(result) || got == 0) break;
    body.insert(body.end(), chunk, chunk + got);
  }
  return body;
}

bool valid_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool valid_header_value(std::string_view text) { return text.find_first_of("\r\n", 0) == std::string_view::npos && text.find('\0') == std::string_view::npos; }

// The rest of url after prefix when prefix is a whole origin there: the address goes on with its
// path or ends.
std::optional<std::string_view> under_origin(std::string_view url, std::string_view prefix) {
  if (!url.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = url.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  return rest;
}

}  // namespace

std::optional<SchemeTarget> match_scheme(std::string_view url, const std::vector<HostScheme>& schemes) {
  for (std::size_t i = 0; i < schemes.size(); ++i) {
    if (auto rest = under_origin(url, host_scheme_origin(schemes[i].name))) {
      return SchemeTarget{i, schemes[i].name + "://localhost" + std::string(*rest)};
    }
  }
  return std::nullopt;
}

std::string browser_url(std::string_view url, const std::vector<HostScheme>& schemes) {
  for (const auto& scheme : schemes) {
    if (auto rest = under_origin(url, scheme.name + "://localhost")) {
      return host_scheme_origin(scheme.name) + std::string(*rest);
    }
  }
  return std::string(url);
}

// The one adapter between WebView2's request and the shell's request record: when the record
// changes (a body read on demand, say), only this function follows.
std::optional<zarn::HttpRequest> read_request(ICoreWebView2WebResourceRequest* request, std::string url) {
  zarn::HttpRequest record;
  record.url = std::move(url);
  CoString method;
  if (FAILED(request->get_Method(method.put())) || !to_utf8(method.get(), record.method) ||
      !valid_token(record.method)) {
    return std::nullopt;
  }
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
    if (FAILED(headers->GetIterator(iterator.put())) || !iterator) return std::nullopt;
    BOOL has_current = FALSE;
    while (SUCCEEDED(iterator->get_HasCurrentHeader(&has_current)) && has_current) {
      CoString name;
      CoString value;
      std::string name_text;
      std::string value_text;
      if (FAILED(iterator->GetCurrentHeader(name.put(), value.put())) || !to_utf8(name.get(), name_text) ||
          !to_utf8(value.get(), value_text) || !valid_token(name_text) || !valid_header_value(value_text)) {
        return std::nullopt;
      }
      record.headers.emplace_back(std::move(name_text), std::move(value_text));
      BOOL more = FALSE;
      if (FAILED(iterator->MoveNext(&more)) || !more) break;
    }
  }
  return record;
}

std::vector<std::uint8_t> read_request_body(ICoreWebView2WebResourceRequest* request, std::size_t limit) {
  ComPtr<IStream> content;
  if (FAILED(request->get_Content(content.put()))) return {};
  return read_body(content.get(), limit);
}

// The response in WebView2's form: headers as "Name: value" lines, the body as a stream.
HRESULT make_response(ICoreWebView2Environment* environment, const zarn::HttpResponse& response,
                      ICoreWebView2WebResourceResponse** out) {
  std::string headers;
  for (const auto& [name, value] : response.headers) {
    // A line break inside a header would let one header smuggle in others.
    if (!valid_token(name) || !valid_header_value(value)) continue;
    headers += name + ": " + value + "\r\n";
  }
  ComPtr<IStream> body(SHCreateMemStream(response.body.empty() ? nullptr : response.body.data(),
                                         static_cast<UINT>(response.body.size())));
  if (!body) return E_OUTOFMEMORY;
  const std::wstring reason = to_utf16(response.reason);
  const std::wstring header_text = to_utf16(headers);
  return environment->CreateWebResourceResponse(body.get(), response.status, reason.c_str(), header_text.c_str(), out);
}

}  // namespace browser_host::webview2
