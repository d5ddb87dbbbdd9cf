#pragma once

// The browser's state, which the host's files share by concern:
// - browser.cpp: the page host's hands on WebView2 (loads, scripts, probes, timers), the network
//   notices, releasing the browser, and the public object;
// - creation.cpp: creating the browser, and creating it again after it went (retry);
// - events.cpp: the events the host subscribes to, in their order, and their handlers;
// - page_channel.cpp: messages from the page's documents, top level and frames;
// - own_document.cpp: a document of the host's own shown as the start address's.

#include <windows.h>

#include <WebView2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "browser_host/page_host.hpp"
#include "com.hpp"
#include "host.hpp"
#include "scheme_requests.hpp"
#include "window.hpp"
#include "zarn/result.hpp"

namespace browser_host::webview2 {

zarn::Error failure(std::string_view step, HRESULT code);

BOOL to_bool(Toggle toggle);

// Where a completion handler leaves its outcome. The handler keeps it alive, so a completion that
// arrives after the wait was abandoned (a quit message) writes into it harmlessly.
template <class T>
struct Completion {
  bool done = false;
  // The wait for it was given up (its time was up): whatever it brings later is not used.
  bool abandoned = false;
  HRESULT outcome = E_PENDING;
  ComPtr<T> value;
  void deliver(HRESULT result, T* delivered) {
    outcome = result;
    value = ComPtr<T>::ref(delivered);
    done = true;
  }
};

struct HostState;

// Every creation step from the environment on, into the state's container window (creation.cpp).
std::optional<zarn::Error> build_browser(HostState& self);

// The events the host listens to and the scripts and filters it adds, on a browser just created
// (events.cpp).
std::optional<zarn::Error> subscribe_events(HostState& self);

// The public object over the state (browser.cpp).
std::unique_ptr<Browser> make_host(std::shared_ptr<HostState> state);

// The browser's state, and the page host's hands on WebView2: the page policy is the page host's
// (browser_host/page_host.hpp); what is here is how WebView2 is asked and what it reports. Event
// handlers reach the state through weak references, so an event that arrives while the browser is
// being released finds nothing to act on.
struct HostState final : std::enable_shared_from_this<HostState>, PageAdapter {
  BrowserSettings settings;
  HWND parent = nullptr;
  HWND container = nullptr;
  std::wstring data_folder;
  // Whether the browser moved off the data folder it was given, because a browser process of other
  // settings holds that one.
  bool separate_data_folder = false;
  EnvironmentFactory environment_factory;
  // How long the environment and the controller each may take to come, and how many creations in a
  // row ran out of that time.
  std::chrono::milliseconds creation_limit = kCreationLimit;
  unsigned creation_timeouts = 0;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  bool main_subclassed = false;
  // Hears the machine waking from sleep, through the main window's power broadcasts.
  PowerWatch power;
  bool power_subclassed = false;
  std::vector<HWND> drop_windows;
  DWORD thread = GetCurrentThreadId();
  std::unique_ptr<PageHost> page;
  // The browser's own process ended: nothing of it answers any more, and only a new one helps.
  bool browser_gone = false;
  // Renderer exits the host caused itself while restarting a hung page, not yet reported.
  int expected_exits = 0;
  // Set while the empty document the page host asked for is on its way; the id its
  // NavigationStarting gave it, once known. Its completion is matched by that id: the runtime does
  // not promise what Source says by then.
  bool awaiting_blank = false;
  std::optional<UINT64> blank_navigation;
  // Frame navigations under way, by navigation id: their addresses, for the answers that follow.
  std::unordered_map<UINT64, std::string> frame_urls;
  // The host's own document at the start address (load_html_at_start), from the call until the next
  // one or the browser's end. Its load carries a marker no page can know beforehand, and only the
  // document request of that load, once, gets the document; every other request for the marked
  // address goes to the alert server like any other.
  struct OwnDocument {
    enum class Step { Posted, Navigating, Served, Over };
    // The random value the marked address ends with, and that address as navigated.
    std::string marker;
    std::string url;
    std::string html;
    Step step = Step::Posted;
    // The id of the top-level navigation to the marked address, once it started.
    std::optional<UINT64> navigation;
    // The request filter for the marked address is in place.
    bool filtered = false;
    bool answered = false;
  };
  std::optional<OwnDocument> own_document;
  std::shared_ptr<SchemeRequests> requests;
  // The system's notices of changed network interfaces, from a thread of the system's: what the
  // callback may touch, and the registration.
  struct NetworkWatch {
    HWND container;
    std::weak_ptr<HostState> state;
  };
  std::unique_ptr<NetworkWatch> network_watch;
  HANDLE network_notices = nullptr;

  ~HostState() override { release(); }

  // browser.cpp: the state's life, and what the page host has WebView2 do.
  void watch_network();
  void unwatch_network();
  void release_browser();
  void release();
  void log(std::string_view line) const;
  HRESULT navigate(const std::string& url);
  void load(const std::string& url) override;
  bool load_blank() override;
  HRESULT run(std::string_view script);
  void run_script(const std::string& script) override;
  void probe(const std::string& script, std::function<void(std::string_view result)> answered) override;
  bool end_web_process() override;
  std::unique_ptr<PageTimer> make_timer(std::function<void()> fire) override;
  std::optional<PageClock::time_point> last_input() const override;
  // WebResourceResponseReceived (events.cpp) reports every answer the page's requests get.
  bool reports_requests() const override { return true; }
  std::string source() const;
  std::string shell_url(std::string url) const;

  // own_document.cpp: the host's own document at the start address.
  zarn::Result<void> load_html_at_start(std::string_view html);
  void start_own_document(const std::string& marker);
  bool marks_own_document(std::string_view url) const;
  void drop_own_document_filter();
  void own_document_starting(std::string_view url, UINT64 id, Navigation decision);
  // Whether the navigation that ended was the one the host served its document to, which is then
  // over: its answer is the host's, not the alert server's.
  bool own_document_completed(UINT64 id);
  // Whether the request was for the marked address, and so is the host's to decide (it answers it
  // or leaves it alone), never a host scheme's.
  bool own_document_request(ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& url);
  bool own_document_answer(std::string_view url) const;

  // creation.cpp: a browser again after the first.
  void rebuild();
  bool recreate() override;

  // events.cpp: the handlers of the events the host subscribes to.
  HRESULT on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_content_loading(ICoreWebView2ContentLoadingEventArgs* args);
  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_frame_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_frame_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_response_received(ICoreWebView2WebResourceResponseReceivedEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT on_close_requested(IUnknown* args);
  void close_for_good();
  HRESULT on_title_changed(IUnknown* args);
  HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_certificate_error(ICoreWebView2ServerCertificateErrorDetectedEventArgs* args);
  void on_drag(const DragNotice& notice);

  // page_channel.cpp: messages from the page's documents.
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_frame_message(ICoreWebView2Frame* frame, ICoreWebView2WebMessageReceivedEventArgs* args);
  static bool read_web_message(ICoreWebView2WebMessageReceivedEventArgs* args, std::string& source_text,
                               std::string& message);
  HRESULT on_frame_created(ICoreWebView2FrameCreatedEventArgs* args);
};

}  // namespace browser_host::webview2
