#pragma once

// The host's pieces below the public interface, named here so they can be driven against test
// doubles of WebView2's own interfaces.

#include <windows.h>

#include <WebView2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser_host/webview2.hpp"
#include "com.hpp"
#include "zarn/result.hpp"

namespace browser_host::webview2 {

// The one way the host gets an environment: CreateCoreWebView2EnvironmentWithOptions in the
// program, a double in tests.
using EnvironmentFactory = std::function<HRESULT(const std::wstring& user_data_folder,
                                                 ICoreWebView2EnvironmentOptions* options,
                                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

// How long the environment and the controller each may take to come before the creation counts as
// failed (and, where the page is recovered, is tried again on a new environment).
inline constexpr std::chrono::milliseconds kCreationLimit{30000};

// How long the console display must have been off for its turning on to count as a wake from sleep.
inline constexpr std::chrono::milliseconds kDisplayWakeAfter{std::chrono::minutes(5)};

// Every creation step after the runtime check and the data folder.
zarn::Result<std::unique_ptr<Browser>> create_browser(HWND parent, BrowserSettings settings,
                                                      const std::wstring& data_folder,
                                                      const EnvironmentFactory& environment,
                                                      std::chrono::milliseconds creation_limit = kCreationLimit,
                                                      std::chrono::milliseconds display_wake_after = kDisplayWakeAfter);

// The additional command-line arguments of the browser process.
std::wstring browser_arguments(const BrowserSettings& settings);

// The environment options object handed to the environment factory.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(const BrowserSettings& settings);

// The script that defines the page channel object.
std::string page_channel_script();

// Applies the settings record in the fixed order; items on newer interfaces the runtime does not
// offer are skipped. Returns the first failing call's HRESULT.
HRESULT apply_settings(ICoreWebView2Settings* settings, const BrowserSettings& record);

// One request filter per host scheme, in order.
HRESULT add_scheme_filters(ICoreWebView2* webview, const std::vector<HostScheme>& schemes);

// Where a host-scheme address goes: the scheme's index and the address in that scheme's own form
// ("http://zarn.localhost/x" -> "zarn://localhost/x"). Nothing when the address is not under a
// scheme's origin.
struct SchemeTarget {
  std::size_t scheme;
  std::string url;
};
std::optional<SchemeTarget> match_scheme(std::string_view url, const std::vector<HostScheme>& schemes);
// The other way: "zarn://localhost/x" -> "http://zarn.localhost/x"; other addresses stay as they are.
std::string browser_url(std::string_view url, const std::vector<HostScheme>& schemes);

// Reads a WebView2 request into the shell's request record, all but its body; nothing when it cannot
// be represented (a method, URL or header that is not valid text). url is the address already
// rewritten.
std::optional<zarn::HttpRequest> read_request(ICoreWebView2WebResourceRequest* request, std::string url);

// Reads at most limit bytes of the body: only for a request that passed its scheme's screen. A body
// that cannot be read is empty.
std::vector<std::uint8_t> read_request_body(ICoreWebView2WebResourceRequest* request, std::size_t limit);

// The shell's response as a WebView2 response created by environment.
HRESULT make_response(ICoreWebView2Environment* environment, const zarn::HttpResponse& response,
                      ICoreWebView2WebResourceResponse** out);

// Whether a certificate error may be passed over: the certificate the server presented (PEM, as the
// runtime gives it) is byte for byte one of the trusted ones, and request_uri is on that one's host.
bool certificate_trusted(std::string_view request_uri, std::string_view pem,
                         const std::vector<zarn::TrustedCertificate>& trusted);

// Runs the thread's message loop until done() holds. A quit message (posted again for the outer
// loop) or a failing GetMessageA ends the wait with an error, and so does the limit, when one is
// given, with HRESULT_FROM_WIN32(ERROR_TIMEOUT).
HRESULT wait_until(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Posts task to the container window's task subclass, which runs it on the window's thread.
bool post_task(HWND container, std::function<void()> task);

}  // namespace browser_host::webview2
