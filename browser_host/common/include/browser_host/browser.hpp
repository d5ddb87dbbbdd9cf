#pragma once

// What a program asks of the embedded browser host, whichever engine runs it: the settings record,
// the host schemes and the callbacks its events go out through. Portable: each engine's header adds
// only what is its own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarn/context.hpp"
#include "zarn/http.hpp"
#include "zarn/page_recovery.hpp"

namespace browser_host {

enum class Toggle { Off, On };
enum class Navigation { Allow, Cancel };
enum class LoadEvent { Started, Finished };

// Answers one host-scheme request exactly once; may be called from any thread, now or later.
using SchemeResponder = std::function<void(zarn::HttpResponse)>;
using SchemeHandler = std::function<void(zarn::HttpRequest request, SchemeResponder respond)>;

// Decides a request from its method, address and headers alone: the answer to send at once, or
// nothing to let it through.
using SchemeScreen = std::function<std::optional<zarn::HttpResponse>(const zarn::HttpRequest& request)>;

// Whether a document may be loaded from a scheme. Only the host itself loads a HostOnly document: a
// page that could navigate a frame to the application's own pages could put its own words there.
// A scheme meant for requests only (the command bridge) is never a document at all.
enum class SchemeNavigation { HostOnly, Refused };

// Whether the handler needs the request body. An ignored body is never read.
enum class RequestBody { Ignored, Read };

// Whether the scheme also takes calls sent over the page channel (zarn/command_bridge.hpp's
// page_command), for runtimes that may refuse a page's requests to a local address. Only engines that
// report which document sent a message accept them; the others refuse every such call.
enum class PageCommands { Refused, Accepted };

// A named scheme whose requests the host answers through handler. Pages on https origins can fetch
// from it; answers name who may read them. How pages reach it is the engine's (webview2.hpp).
struct HostScheme {
  std::string name;
  SchemeHandler handler;
  SchemeNavigation navigation = SchemeNavigation::HostOnly;
  RequestBody body = RequestBody::Ignored;
  // Runs before any body is read; a request it refuses never reaches the handler.
  SchemeScreen screen;
  PageCommands page_commands = PageCommands::Refused;
};

// A file drag over the browser, where the engine reports them: the files' paths (on enter and drop)
// and the cursor in client coordinates of the window under it.
enum class DragEvent { Enter, Over, Drop, Leave };
struct DragPoint {
  long x = 0;
  long y = 0;
};
struct DragNotice {
  DragEvent event;
  std::vector<std::string> paths;
  DragPoint position;
};

using zarn::PageLog;

struct BrowserCallbacks {
  // Every top-level navigation, redirects included; never a navigation inside a frame.
  std::function<Navigation(std::string_view url)> navigation;
  std::function<void(LoadEvent, std::string_view url)> load;
  std::function<void(std::string_view title)> title;
  // Only string messages posted through the page channel object.
  std::function<void(std::string_view source_url, std::string_view text)> message;
  // The page called window.close(): the browser is gone for the rest of the run.
  std::function<void()> closed;
  // When set, files dragged onto the browser come here and never reach the page (engines that let
  // drops through to the page; the others refuse them outright).
  std::function<void(const DragNotice&)> drag;
  // Whether the page is being watched, and while not, why (in plain words); only with recovery on
  // (BrowserSettings::recovery).
  std::function<void(zarn::Connection, std::string_view reason)> connection;
  // One line for people reading standard error; the host itself prints nothing.
  std::function<void(PageLog, std::string_view line)> log;
};

struct BrowserSettings {
  std::string url;
  // One folder name inside the user's data folder; it holds the persistent browser profile.
  std::string data_folder_name;
  // Engines whose browser is a window of its own apart from the main window's.
  Toggle visible = Toggle::On;
  Toggle focused = Toggle::On;
  Toggle autoplay = Toggle::On;
  Toggle developer_tools = Toggle::On;
  Toggle zoom_keys = Toggle::Off;
  Toggle swipe_navigation = Toggle::Off;
  Toggle default_context_menus = Toggle::On;
  Toggle scripts = Toggle::On;
  // Engines that fill in forms on their own.
  Toggle general_autofill = Toggle::On;
  // Installed in every frame at document start, after the page channel object, in this order.
  std::vector<std::string> initialization_scripts;
  std::vector<HostScheme> schemes;
  // Where the engine's sandbox cannot start: Preferred runs the page without it, said once through
  // callbacks.log (PageLog::Sandbox); Required loads nothing and reports the page not watched.
  zarn::PageSandbox sandbox = zarn::PageSandbox::Preferred;
  // Each certificate is accepted for its host only; for builds against a test server.
  std::vector<zarn::TrustedCertificate> trusted_certificates;
  BrowserCallbacks callbacks;
  // When set, failed loads show the application's own not-connected page and are retried, and a hung
  // page is restarted (zarn/page_recovery.hpp). Without it only a crashed page is loaded again.
  std::optional<zarn::RecoveryOptions> recovery;
};

// Removes from this process's environment the variables through which the engine would take
// settings from whoever started the process (a debugging port open to every local user, its
// sandbox turned off); returns their names. Only an administrator's policy changes the engine.
// Call first thing in main, before any thread or the engine starts.
std::vector<std::string> remove_engine_overrides();

// The name the engine's runtime goes by where people install and look after it ("WebView2 Runtime",
// "WebKitGTK"), for the texts that say it cannot start: naming it sends IT to this computer rather
// than to the alert server.
std::string_view runtime_name();

// Why the page is not watched when the record requires the engine's sandbox and it cannot start.
inline constexpr std::string_view kSandboxRequiredReason =
    "the page sandbox cannot start on this computer, and its policy requires it";

// The name of the page channel object every document receives first.
inline constexpr std::string_view kPageChannelObject = "__zarn_ipc";

}  // namespace browser_host
