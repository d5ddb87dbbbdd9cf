// A document of the host's own shown as the start address's: WebView2 loads a string only as a
// document of an opaque origin, so the host navigates the top level to the start address with a
// marker of its own and answers that one document request itself. The document then has the alert
// server's origin, and what it frames from that server is first-party, with the storage it keeps.

#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <string>
#include <utility>

#include "host_state.hpp"
#include "zarn/url.hpp"

namespace browser_host::webview2 {
namespace {

// The query parameter the marked start address ends with.
constexpr std::string_view kMarkerName = "zarn-top";

// Sixteen bytes of the system's random generator, as hex; empty when it gives none.
std::string fresh_marker() {
  unsigned char bytes[16];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return {};
  std::string text;
  char digits[3];
  for (const unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// The start address without its fragment, with the marker as its query's last parameter, so the
// marker ends the address whatever else the runtime makes of it.
std::string marked_url(std::string_view start, const std::string& marker) {
  std::string url(start.substr(0, start.find('#')));
  url += url.find('?') == std::string::npos ? '?' : '&';
  return url + std::string(kMarkerName) + "=" + marker;
}

// The request filter of a marked load: every address that ends with its marker.
std::wstring marker_filter(const std::string& marker) {
  return to_utf16("*" + std::string(kMarkerName) + "=" + marker);
}

bool same_address(const zarn::Url& one, const zarn::Url& other) {
  return one.scheme() == other.scheme() && one.host() == other.host() && one.port() == other.port() &&
         one.path() == other.path() && one.query() == other.query();
}

}  // namespace

zarn::Result<void> HostState::load_html_at_start(std::string_view html) {
  if (!webview || browser_gone || !page || page->stopped()) return zarn::make_error("the browser is not running");
  // A document of the application's own origin is granted every command: the host's pages load only
  // from its packaged files.
  const auto start = zarn::Url::parse(settings.url);
  if (!start || (start->scheme() != "https" && start->scheme() != "http") ||
      match_scheme(settings.url, settings.schemes)) {
    return zarn::make_error("the start address is not a web address");
  }
  const std::string marker = fresh_marker();
  if (marker.empty()) return zarn::make_error("the system's random generator failed");
  // A later call replaces an earlier one not yet shown: only the latest document is wanted.
  drop_own_document_filter();
  own_document.emplace();
  own_document->marker = marker;
  own_document->url = marked_url(settings.url, marker);
  own_document->html = std::string(html);
  // The navigation hook asks from inside the runtime's NavigationStarting; a navigation started
  // there would be one the runtime is still deciding about.
  std::weak_ptr<HostState> weak = weak_from_this();
  if (!post_task(container, [weak, marker] {
        if (auto live = weak.lock()) live->start_own_document(marker);
      })) {
    own_document.reset();
    return zarn::make_error("the browser's window is gone");
  }
  return {};
}

void HostState::start_own_document(const std::string& marker) {
  if (!own_document || own_document->marker != marker || own_document->step != OwnDocument::Step::Posted) return;
  if (!webview || browser_gone || !page || page->stopped()) {
    own_document.reset();
    return;
  }
  // Only document requests, and only of an address that ends with this marker: the origin and the
  // rest are checked when one comes, against the address as the runtime normalized it.
  const std::wstring filter = marker_filter(marker);
  const auto newer = webview.query<ICoreWebView2_22>(IID_ICoreWebView2_22);
  constexpr auto kDocument = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  HRESULT result = newer ? newer->AddWebResourceRequestedFilterWithRequestSourceKinds(
                               filter.c_str(), kDocument, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
                         : webview->AddWebResourceRequestedFilter(filter.c_str(), kDocument);
  own_document->filtered = SUCCEEDED(result);
  if (SUCCEEDED(result)) result = navigate(own_document->url);
  if (FAILED(result)) {
    drop_own_document_filter();
    own_document.reset();
    // The hook cancelled the page's own navigation for this: without the start address, the window
    // would stay empty.
    log("the start address could not be loaded with the host's document (HRESULT " + hresult_text(result) +
        "): loading the start page instead");
    page->load_start_page();
  }
}

bool HostState::marks_own_document(std::string_view url) const {
  if (!own_document) return false;
  const auto given = zarn::Url::parse(url);
  const auto ours = zarn::Url::parse(own_document->url);
  return given && ours && same_address(*given, *ours);
}

void HostState::drop_own_document_filter() {
  if (!own_document || !own_document->filtered) return;
  own_document->filtered = false;
  if (!webview) return;
  const std::wstring filter = marker_filter(own_document->marker);
  const auto newer = webview.query<ICoreWebView2_22>(IID_ICoreWebView2_22);
  constexpr auto kDocument = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  const HRESULT result = newer ? newer->RemoveWebResourceRequestedFilterWithRequestSourceKinds(
                                     filter.c_str(), kDocument, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
                               : webview->RemoveWebResourceRequestedFilter(filter.c_str(), kDocument);
  // Left in place, the filter only brings requests the host leaves alone.
  if (FAILED(result)) {
    log("the filter of the host's document could not be removed (HRESULT " + hresult_text(result) + ")");
  }
}

void HostState::own_document_starting(std::string_view url, UINT64 id, Navigation decision) {
  if (!own_document || own_document->step != OwnDocument::Step::Posted || !marks_own_document(url)) return;
  if (decision == Navigation::Cancel) {
    drop_own_document_filter();
    own_document->step = OwnDocument::Step::Over;
    return;
  }
  own_document->step = OwnDocument::Step::Navigating;
  own_document->navigation = id;
}

bool HostState::own_document_completed(UINT64 id) {
  if (!own_document || !own_document->navigation || *own_document->navigation != id) return false;
  own_document->navigation.reset();
  own_document->step = OwnDocument::Step::Over;
  drop_own_document_filter();
  return own_document->answered;
}

bool HostState::own_document_request(ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& url) {
  // Whatever the marker's filter brings is the host's to decide, never a host scheme's.
  if (!own_document) return false;
  const std::string_view address = std::string_view(url).substr(0, url.find('#'));
  if (!address.ends_with(std::string(kMarkerName) + "=" + own_document->marker)) return false;
  // The document request of the host's own top-level load, once: the load has started and nothing
  // has been served for it yet. Anything else (another address with the marker, a fetch, a post, a
  // request before the load or after its answer) is left alone and goes where it was going.
  if (!marks_own_document(url)) return true;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context{};
  CoString method;
  std::string verb;
  if (own_document->step != OwnDocument::Step::Navigating || FAILED(args->get_ResourceContext(&context)) ||
      context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT || FAILED(args->get_Request(request.put())) || !request ||
      FAILED(request->get_Method(method.put())) || !to_utf8(method.get(), verb) || verb != "GET") {
    return true;
  }
  own_document->step = OwnDocument::Step::Served;
  drop_own_document_filter();
  const std::string html = std::exchange(own_document->html, std::string());
  // Never kept: the same address asked again (a reload, history) is the alert server's to answer.
  const zarn::HttpResponse response{
      200, "OK", {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
      std::vector<std::uint8_t>(html.begin(), html.end())};
  ComPtr<ICoreWebView2WebResourceResponse> made;
  HRESULT result = environment ? make_response(environment.get(), response, made.put()) : E_UNEXPECTED;
  if (SUCCEEDED(result) && !made) result = E_POINTER;
  if (SUCCEEDED(result)) result = args->put_Response(made.get());
  if (FAILED(result)) {
    // Unanswered, the request goes to the alert server, whose page at the top level is the start
    // page as at creation.
    log("the host's document could not be served (HRESULT " + hresult_text(result) + ")");
    return true;
  }
  own_document->answered = true;
  return true;
}

bool HostState::own_document_answer(std::string_view url) const {
  return own_document && own_document->answered && marks_own_document(url);
}

}  // namespace browser_host::webview2
