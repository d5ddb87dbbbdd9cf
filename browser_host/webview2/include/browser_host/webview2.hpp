#pragma once

// The embedded browser host over WebView2: turns a browser settings record into one browser inside a
// container child window of the given main window, with its settings, scripts, host schemes and
// events. It knows nothing of the application that uses it; everything it reports goes out through the
// callbacks of the record. Main thread only (the thread that owns the main window, a single-threaded
// COM apartment), except where a function says otherwise.

#include <windows.h>

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zarn/context.hpp"
#include "zarn/http.hpp"
#include "zarn/page_recovery.hpp"
#include "zarn/result.hpp"

namespace browser_host {

enum class Toggle { Off, On };
enum class Navigation { Allow, Cancel };
enum class LoadEvent { Started, Finished };
enum class DragEvent { Enter, Over, Drop, Leave };

// Answers one host-scheme request exactly once; may be called from any thread, now or later.
using SchemeResponder = std::function<void(zarn::HttpResponse)>;
using SchemeHandler = std::function<void(zarn::HttpRequest request, SchemeResponder respond)>;

// Whether a document may be loaded from a scheme. Only the host itself loads a HostOnly document: a
// page that could navigate a frame to the application's own pages could put its own words there.
// A scheme meant for requests only (the command bridge) is never a document at all.
enum class SchemeNavigation { HostOnly, Refused };

// Whether the handler needs the request body. An ignored body is never read.
enum class RequestBody { Ignored, Read };

// Decides a request from its method, address and headers alone: the answer to send at once, or
// nothing to let it through.
using SchemeScreen = std::function<std::optional<zarn::HttpResponse>(const zarn::HttpRequest& request)>;

// A named scheme N whose requests the host intercepts. WebView2 hands the host requests of http, https
// and file addresses only (and of schemes registered with the environment, which this host does not
// do), so pages reach N under http, at host_scheme_origin(N); the handler sees N://localhost<rest>.
struct HostScheme {
  std::string name;
  SchemeHandler handler;
  SchemeNavigation navigation = SchemeNavigation::HostOnly;
  RequestBody body = RequestBody::Ignored;
  // Runs before any body is read; a request it refuses never reaches the handler.
  SchemeScreen screen;
};

// A file drag over the browser: the files' paths (on enter and drop) and the cursor in client
// coordinates of the window under it.
struct DragNotice {
  DragEvent event;
  std::vector<std::string> paths;
  POINT position;
};

struct BrowserCallbacks {
  // Every top-level navigation, redirects included; never a navigation inside a frame.
  std::function<Navigation(std::string_view url)> navigation;
  std::function<void(LoadEvent, std::string_view url)> load;
  std::function<void(std::string_view title)> title;
  // Only string messages posted through the page channel object.
  std::function<void(std::string_view source_url, std::string_view text)> message;
  // The page called window.close(): the browser is gone for the rest of the run.
  std::function<void()> closed;
  // When set, files dragged onto the browser come here and never reach the page.
  std::function<void(const DragNotice&)> drag;
  // Whether the page is being watched; only with recovery on (BrowserSettings::recovery).
  std::function<void(zarn::Connection)> connection;
};

struct BrowserSettings {
  std::string url;
  // One folder name inside the user's local application data folder; it holds the browser profile.
  std::string data_folder_name;
  Toggle visible = Toggle::On;
  Toggle focused = Toggle::On;
  Toggle autoplay = Toggle::On;
  Toggle developer_tools = Toggle::On;
  Toggle zoom_keys = Toggle::Off;
  Toggle swipe_navigation = Toggle::Off;
  Toggle default_context_menus = Toggle::On;
  Toggle scripts = Toggle::On;
  Toggle general_autofill = Toggle::On;
  // Added to every document, frames included, after the page channel object, in this order.
  std::vector<std::string> initialization_scripts;
  std::vector<HostScheme> schemes;
  // Each certificate is accepted for its host only; for builds against a test server.
  std::vector<zarn::TrustedCertificate> trusted_certificates;
  BrowserCallbacks callbacks;
  // When set, failed loads show the application's own not-connected page and are retried, and a hung
  // page is restarted (zarn/page_recovery.hpp). Without it a crashed page is still loaded again.
  std::optional<zarn::RecoveryOptions> recovery;
};

// Where pages reach host scheme name: "http://<name>.localhost". The request filters, the rewriting
// of addresses both ways and the addresses a page script is given all come from here. Only the
// localhost host: a real site such as http://zarn.example.org is never intercepted.
inline std::string host_scheme_origin(std::string_view name) { return "http://" + std::string(name) + ".localhost"; }

// The name of the page channel object every document receives first.
inline constexpr std::string_view kPageChannelObject = "__zarn_ipc";

class Browser {
 public:
  // Creates the data folder and the browser inside a container child window of parent, filling its
  // client area; the browser starts loading settings.url. Fails with a message when the WebView2
  // Runtime is missing (after the runtime-missing dialog has been shown), when the data folder cannot
  // be created, or with the HRESULT of the first WebView2 call that failed.
  static zarn::Result<std::unique_ptr<Browser>> create(HWND parent, BrowserSettings settings);
  // Releases the browser: closes the controller and destroys the container window.
  virtual ~Browser() = default;
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Hands the script to the top-level document without waiting for it to run.
  virtual zarn::Result<void> eval(std::string_view script) = 0;
  // The container window; nullptr once the page closed it.
  virtual HWND container() const = 0;
  // The folder the profile lives in.
  virtual const std::wstring& data_folder() const = 0;
  // The address of the document committed at the top level ("about:blank" for the initial one).
  virtual std::string top_level_url() const = 0;
  // Replaces whatever the top level shows with an empty document, then loads the start address.
  virtual void load_start_page() = 0;

 protected:
  Browser() = default;
};

// Whether the WebView2 Runtime can be used; worked out once, the first time it is asked.
bool runtime_available();

// The task dialog that tells the user the WebView2 Runtime is missing; returns when it is dismissed.
void show_runtime_missing_dialog();

// The user's local application data folder joined with name (no folder is created); empty when the
// known folder cannot be read.
std::wstring data_folder_path(std::string_view name);

}  // namespace browser_host
