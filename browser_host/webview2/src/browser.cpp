#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <ole2.h>
#include <wininet.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <system_error>
#include <utility>

#include "browser_host/page_host.hpp"
#include "drop_target.hpp"
#include "host.hpp"
#include "recovery.hpp"
#include "scheme_requests.hpp"
#include "timer.hpp"
#include "window.hpp"

namespace browser_host::webview2 {
namespace {

zarn::Error failure(std::string_view step, HRESULT code) {
  return zarn::make_error("WebView2: " + std::string(step) + " failed with HRESULT " + hresult_text(code));
}

// A timer of the page host. A delay of nothing runs on the next turn of the message loop, through
// the container's task subclass as a posted task would; the thread's timers cannot be that quick.
class LoopTimer final : public PageTimer {
 public:
  LoopTimer(HWND container, std::function<void()> fire)
      : m_container(container), m_fire(std::move(fire)), m_timer([this] { m_fire(); }) {}
  ~LoopTimer() override { stop(); }

  void start(std::chrono::milliseconds delay) override {
    stop();
    if (delay.count() <= 0) {
      auto due = std::make_shared<std::function<void()>>(m_fire);
      m_posted = due;
      if (post_task(m_container, [weak = std::weak_ptr<std::function<void()>>(due)] {
            if (auto fire = weak.lock()) (*fire)();
          })) {
        return;
      }
    }
    m_timer.start(delay, Repeat::Once);
  }

  // A task already posted finds its schedule gone.
  void stop() override {
    m_posted.reset();
    m_timer.stop();
  }

 private:
  HWND m_container;
  std::function<void()> m_fire;
  std::shared_ptr<std::function<void()>> m_posted;
  ThreadTimer m_timer;
};

struct HostState;
// Every creation step from the environment on, into the state's container window.
std::optional<zarn::Error> build_browser(HostState& self);

// The browser's state, and the page host's hands on WebView2: the page policy is the page host's
// (browser_host/page_host.hpp); what is here is how WebView2 is asked and what it reports. Event
// handlers reach the state through weak references, so an event that arrives while the browser is
// being released finds nothing to act on.
struct HostState final : std::enable_shared_from_this<HostState>, PageAdapter {
  BrowserSettings settings;
  HWND parent = nullptr;
  HWND container = nullptr;
  std::wstring data_folder;
  EnvironmentFactory environment_factory;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  bool main_subclassed = false;
  // Hears the machine waking from sleep, through the main window's power broadcasts.
  std::function<void()> on_resume;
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

  // The system calls back on a thread of its own: the notice travels to the browser's thread as a
  // task, where the page host hears of a network that is up.
  static void CALLBACK network_changed(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
    const auto* watch = static_cast<const NetworkWatch*>(context);
    if (!watch) return;
    (void)post_task(watch->container, [weak = watch->state] {
      DWORD flags = 0;
      auto live = weak.lock();
      if (live && live->page && InternetGetConnectedState(&flags, 0)) live->page->network_available();
    });
  }

  void watch_network() {
    network_watch = std::make_unique<NetworkWatch>(NetworkWatch{container, weak_from_this()});
    if (NotifyIpInterfaceChange(AF_UNSPEC, &HostState::network_changed, network_watch.get(), FALSE,
                                &network_notices) != NO_ERROR) {
      network_notices = nullptr;
      network_watch.reset();
      log("the system's network notices are not available: a lost connection is retried on its schedule only");
    }
  }

  // Returns once no callback runs any more, so the watch can go.
  void unwatch_network() {
    if (network_notices) CancelMibChangeNotify2(network_notices);
    network_notices = nullptr;
    network_watch.reset();
  }

  // Closes the browser and gives back everything of it, in reverse order of creation; the container
  // window stays.
  void release_browser() {
    if (requests) requests->release();
    for (HWND window : drop_windows) RevokeDragDrop(window);
    drop_windows.clear();
    if (controller) controller->Close();
    webview.reset();
    if (main_subclassed) remove_main_subclass(parent);
    main_subclassed = false;
    if (power_subclassed) remove_power_subclass(parent);
    power_subclassed = false;
    controller.reset();
    environment.reset();
    frame_urls.clear();
  }

  void release() {
    unwatch_network();
    page.reset();
    release_browser();
    if (container && IsWindow(container)) DestroyWindow(container);
    container = nullptr;
  }

  void log(std::string_view line) const {
    if (settings.callbacks.log) settings.callbacks.log(PageLog::Recovery, line);
  }

  HRESULT navigate(const std::string& url) {
    if (!webview) return E_UNEXPECTED;
    return webview->Navigate(to_utf16(url).c_str());
  }

  // After the browser's process ended: a new browser in the same container, which loads the start
  // address as at creation. A failure is retried by the recovery policy like a failed load.
  void rebuild() {
    release_browser();
    browser_gone = false;
    if (auto error = build_browser(*this)) {
      release_browser();
      browser_gone = true;
      if (page && page->recovers()) {
        (void)page->load_failed(settings.url, zarn::LoadFailure::Other, error->message);
      } else {
        log("the browser could not be started again: " + error->message);
      }
    }
  }

  // What the page host has WebView2 do. Its addresses are the shell's; WebView2 sees host schemes
  // under http.
  void load(const std::string& url) override {
    // Without its process the browser shows nothing; a new one comes with the start address.
    if (browser_gone) {
      if (url == settings.url) rebuild();
      return;
    }
    (void)navigate(browser_url(url, settings.schemes));
  }

  bool load_blank() override {
    if (browser_gone || !webview) return false;
    awaiting_blank = true;
    blank_navigation.reset();
    if (FAILED(navigate("about:blank"))) awaiting_blank = false;
    return awaiting_blank;
  }

  HRESULT run(std::string_view script) {
    if (!webview) return E_UNEXPECTED;
    // The result is not used, but WebView2 wants someone to hand it to.
    auto done = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; });
    return webview->ExecuteScript(to_utf16(script).c_str(), done.get());
  }

  void run_script(const std::string& script) override { (void)run(script); }

  // The runtime hands back the script's result as JSON, which is what the page host reads.
  void probe(const std::string& script, std::function<void(std::string_view result)> answered) override {
    auto done = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler, [answered](HRESULT result, LPCWSTR json) {
          std::string text;
          if (SUCCEEDED(result) && json && !to_utf8(json, text)) text.clear();
          answered(text);
          return S_OK;
        });
    // A browser that is not there, or refuses the call outright, is not a hung page.
    if (!webview || FAILED(webview->ExecuteScript(to_utf16(script).c_str(), done.get()))) answered({});
  }

  // After the page closed the browser: a new container and a new browser in the main window, which
  // loads the start address as at creation.
  bool recreate() override {
    if (container && IsWindow(container)) return false;
    auto made = create_container(parent, settings.visible == Toggle::On);
    if (!made) {
      log("the browser could not be created again: " + made.error().message);
      return false;
    }
    container = made.value();
    browser_gone = false;
    if (auto error = build_browser(*this)) {
      log("the browser could not be created again: " + error->message);
      release_browser();
      DestroyWindow(container);
      container = nullptr;
      return false;
    }
    return true;
  }

  // Ends the page's renderer processes, so a hung page goes for good before the start address loads.
  // Their exits, reported later, are this restart and no crash.
  bool end_web_process() override {
    auto environment8 = environment.query<ICoreWebView2Environment8>(IID_ICoreWebView2Environment8);
    if (!environment8) return false;
    ComPtr<ICoreWebView2ProcessInfoCollection> processes;
    UINT count = 0;
    if (FAILED(environment8->GetProcessInfos(processes.put())) || !processes || FAILED(processes->get_Count(&count))) {
      return false;
    }
    bool ended = false;
    for (UINT i = 0; i < count; ++i) {
      ComPtr<ICoreWebView2ProcessInfo> info;
      COREWEBVIEW2_PROCESS_KIND kind{};
      INT32 id = 0;
      if (FAILED(processes->GetValueAtIndex(i, info.put())) || !info || FAILED(info->get_Kind(&kind)) ||
          kind != COREWEBVIEW2_PROCESS_KIND_RENDERER || FAILED(info->get_ProcessId(&id))) {
        continue;
      }
      if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id))) {
        ended = TerminateProcess(process, 1) || ended;
        CloseHandle(process);
      }
    }
    if (ended) ++expected_exits;
    return ended;
  }

  std::unique_ptr<PageTimer> make_timer(std::function<void()> fire) override {
    return std::make_unique<LoopTimer>(container, std::move(fire));
  }

  // Keys and clicks go to the browser's own windows, which belong to its process, so the host never
  // sees them one by one. The system's time of the last input, taken while this window is the one
  // the user works in, stands in for them.
  std::optional<PageClock::time_point> last_input() const override {
    HWND root = GetAncestor(parent, GA_ROOT);
    LASTINPUTINFO last{};
    last.cbSize = sizeof last;
    if (!root || GetForegroundWindow() != root || !GetLastInputInfo(&last)) return std::nullopt;
    const DWORD idle = GetTickCount() - last.dwTime;
    return now() - std::chrono::milliseconds(idle);
  }

  std::string source() const {
    CoString uri;
    std::string text;
    if (webview && SUCCEEDED(webview->get_Source(uri.put()))) (void)to_utf8(uri.get(), text);
    return text;
  }

  // The address as the window shell knows it: host-scheme addresses in their scheme's own form.
  std::string shell_url(std::string url) const {
    if (auto target = match_scheme(url, settings.schemes)) return std::move(target->url);
    return url;
  }

  HRESULT on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    return requests->on_request(args, page.get());
  }

  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    if (!args) return S_OK;
    CoString uri;
    std::string url;
    if (FAILED(args->get_Uri(uri.put())) || !to_utf8(uri.get(), url)) return args->put_Cancel(TRUE);
    UINT64 id = 0;
    if (awaiting_blank && !blank_navigation && url == "about:blank" && SUCCEEDED(args->get_NavigationId(&id))) {
      blank_navigation = id;
    }
    url = shell_url(std::move(url));
    // The resource request of the document that follows uses up the host's own load, not this.
    if (!page || page->document_navigation(url, OwnLoad::Keep) == Navigation::Cancel ||
        page->top_level_navigation(url) == Navigation::Cancel) {
      return args->put_Cancel(TRUE);
    }
    page->load_started();
    return S_OK;
  }

  HRESULT on_content_loading(ICoreWebView2ContentLoadingEventArgs*) {
    if (page) page->committed(shell_url(source()));
    return S_OK;
  }

  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    if (!page) return S_OK;
    const std::string url = shell_url(source());
    BOOL success = TRUE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    int http_status = 0;
    if (args) {
      (void)args->get_IsSuccess(&success);
      (void)args->get_WebErrorStatus(&status);
      auto args2 = ComPtr<ICoreWebView2NavigationCompletedEventArgs>::ref(args).query<ICoreWebView2NavigationCompletedEventArgs2>(
          IID_ICoreWebView2NavigationCompletedEventArgs2);
      if (!args2 || FAILED(args2->get_HttpStatusCode(&http_status))) http_status = 0;
    }
    // A status does not make a load whole: a body cut off by a reset or an aborted connection comes
    // with the 200 it began with, and only IsSuccess and the error status tell. Statuses the runtime
    // names as no failure (cancelled, a sign-in) leave it to the answer, as an unknown one does.
    const bool failed = success != TRUE && status != COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN && classify_failure(status);
    if (failed) {
      (void)page->load_failed(url, classify_failure(status), web_error_name(status));
    } else if (http_status > 0) {
      page->document_response(zarn::DocumentFrame::Top, url, http_status);
    } else if (success != TRUE) {
      (void)page->load_failed(url, classify_failure(status), web_error_name(status));
    }
    page->finished(url);
    UINT64 id = 0;
    if (awaiting_blank && blank_navigation && args && SUCCEEDED(args->get_NavigationId(&id)) && id == *blank_navigation) {
      // However the empty document ended, the start address comes next.
      awaiting_blank = false;
      blank_navigation.reset();
      page->blank_finished();
    }
    return S_OK;
  }

  // Frames are watched, never steered: their answers tell whether the watched page is there.
  HRESULT on_frame_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    CoString uri;
    std::string url;
    UINT64 id = 0;
    if (!args || FAILED(args->get_NavigationId(&id)) || FAILED(args->get_Uri(uri.put())) || !to_utf8(uri.get(), url)) {
      return S_OK;
    }
    // A page can start frame navigations without end; only the latest few can still be waited on.
    if (frame_urls.size() >= 64) frame_urls.clear();
    frame_urls[id] = shell_url(std::move(url));
    return S_OK;
  }

  HRESULT on_frame_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    if (!args || FAILED(args->get_NavigationId(&id))) return S_OK;
    const auto found = frame_urls.find(id);
    if (found == frame_urls.end()) return S_OK;
    const std::string url = std::move(found->second);
    frame_urls.erase(found);
    int http_status = 0;
    auto args2 = ComPtr<ICoreWebView2NavigationCompletedEventArgs>::ref(args).query<ICoreWebView2NavigationCompletedEventArgs2>(
        IID_ICoreWebView2NavigationCompletedEventArgs2);
    // A frame's answer counts only when there was one.
    if (page && args2 && SUCCEEDED(args2->get_HttpStatusCode(&http_status)) && http_status > 0) {
      page->document_response(zarn::DocumentFrame::Sub, url, http_status);
    }
    return S_OK;
  }

  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (!args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    switch (kind) {
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        // The exit of a renderer the host ended itself is the restart already under way.
        if (expected_exits > 0) {
          --expected_exits;
          return S_OK;
        }
        break;
      case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        browser_gone = true;
        break;
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        if (page) page->unresponsive_reported();
        return S_OK;
      default:
        // The runtime brings its other helper processes back itself, and a frame with a renderer of
        // its own belongs to another site than the watched page.
        return S_OK;
    }
    if (page) page->web_process_crashed();
    return S_OK;
  }

  // A message from the top-level document. Source is the address of the document that sent it, as
  // the runtime knows it: a command call is judged by that document's origin, whatever it says.
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    std::string source_text;
    std::string message;
    if (!read_web_message(args, source_text, message)) return S_OK;
    const ComPtr<ICoreWebView2> sender = webview;
    const bool command = requests && requests->on_page_message(source_text, message, [sender](const std::string& answer) {
      // The runtime drops the answer if the document has gone meanwhile.
      if (sender) (void)sender->PostWebMessageAsJson(to_utf16(answer).c_str());
    });
    if (!command && settings.callbacks.message) settings.callbacks.message(shell_url(std::move(source_text)), message);
    return S_OK;
  }

  // A message from a frame's document: judged by that frame's own document, never the top level's.
  // Other messages of frames go nowhere: the page channel's listeners hear the top level only.
  HRESULT on_frame_message(ICoreWebView2Frame* frame, ICoreWebView2WebMessageReceivedEventArgs* args) {
    std::string source_text;
    std::string message;
    if (!frame || !read_web_message(args, source_text, message) || !requests) return S_OK;
    const auto sender = ComPtr<ICoreWebView2Frame>::ref(frame).query<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
    (void)requests->on_page_message(source_text, message, [sender](const std::string& answer) {
      if (sender) (void)sender->PostWebMessageAsJson(to_utf16(answer).c_str());
    });
    return S_OK;
  }

  // Not a string, or not representable: dropped without notice.
  static bool read_web_message(ICoreWebView2WebMessageReceivedEventArgs* args, std::string& source_text,
                               std::string& message) {
    CoString source;
    CoString text;
    return args && SUCCEEDED(args->get_Source(source.put())) && to_utf8(source.get(), source_text) &&
           SUCCEEDED(args->TryGetWebMessageAsString(text.put())) && to_utf8(text.get(), message);
  }

  // Every frame, nested ones included, where the runtime reports them: each one's messages come
  // with its own document's address.
  HRESULT on_frame_created(ICoreWebView2FrameCreatedEventArgs* args) {
    ComPtr<ICoreWebView2Frame> frame;
    if (!args || FAILED(args->get_Frame(frame.put())) || !frame) return S_OK;
    std::weak_ptr<HostState> weak = weak_from_this();
    if (auto frame2 = frame.query<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2)) {
      auto handler = make_handler<ICoreWebView2FrameWebMessageReceivedEventHandler>(
          IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
          [weak](ICoreWebView2Frame* sender, ICoreWebView2WebMessageReceivedEventArgs* message) -> HRESULT {
            auto live = weak.lock();
            return live ? live->on_frame_message(sender, message) : S_OK;
          });
      EventRegistrationToken token{};
      (void)frame2->add_WebMessageReceived(handler.get(), &token);
    }
    if (auto frame7 = frame.query<ICoreWebView2Frame7>(IID_ICoreWebView2Frame7)) {
      auto handler = make_handler<ICoreWebView2FrameChildFrameCreatedEventHandler>(
          IID_ICoreWebView2FrameChildFrameCreatedEventHandler,
          [weak](ICoreWebView2Frame*, ICoreWebView2FrameCreatedEventArgs* child) -> HRESULT {
            auto live = weak.lock();
            return live ? live->on_frame_created(child) : S_OK;
          });
      EventRegistrationToken token{};
      (void)frame7->add_FrameCreated(handler.get(), &token);
    }
    return S_OK;
  }

  // A page called window.close(): the browser goes, the main window stays. Not from inside the
  // event: closing the controller lets go of the very handler that is running.
  HRESULT on_close_requested(IUnknown*) {
    std::weak_ptr<HostState> weak = weak_from_this();
    if (!post_task(container, [weak] {
          if (auto live = weak.lock()) live->close_for_good();
        })) {
      close_for_good();
    }
    return S_OK;
  }

  // The browser goes with its window; the page host decides whether a new one comes (recreate).
  // The controller is closed before its window goes, so the page's renderer does not go on unseen.
  void close_for_good() {
    unwatch_network();
    if (page) page->stop();
    release_browser();
    if (container && IsWindow(container)) DestroyWindow(container);
    container = nullptr;
    if (page) page->page_closed();
  }

  HRESULT on_title_changed(IUnknown*) {
    CoString title;
    std::string text;
    if (settings.callbacks.title && webview && SUCCEEDED(webview->get_DocumentTitle(title.put())) &&
        to_utf8(title.get(), text)) {
      settings.callbacks.title(text);
    }
    return S_OK;
  }

  // No new windows: the request is handled with no window given. window.open then returns an object
  // that stands for no real window (where WebKitGTK returns null); nothing opens.
  HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    return args ? args->put_Handled(TRUE) : S_OK;
  }

  // Only the compiled-in test certificate, and only for its own host, gets past its error; every other
  // certificate error keeps the runtime's own answer.
  HRESULT on_certificate_error(ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
    CoString uri;
    CoString pem;
    std::string uri_text;
    std::string pem_text;
    ComPtr<ICoreWebView2Certificate> certificate;
    if (!args || FAILED(args->get_RequestUri(uri.put())) || !to_utf8(uri.get(), uri_text) ||
        FAILED(args->get_ServerCertificate(certificate.put())) || !certificate ||
        FAILED(certificate->ToPemEncoding(pem.put())) || !to_utf8(pem.get(), pem_text)) {
      return S_OK;
    }
    if (certificate_trusted(uri_text, pem_text, settings.trusted_certificates)) {
      (void)args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW);
    }
    return S_OK;
  }

  void on_drag(const DragNotice& notice) {
    if (settings.callbacks.drag) settings.callbacks.drag(notice);
  }
};

class Host final : public Browser {
 public:
  explicit Host(std::shared_ptr<HostState> state) : m_state(std::move(state)) {}
  ~Host() override { m_state->release(); }

  zarn::Result<void> eval(std::string_view script) override {
    if (!m_state->webview || !container()) return zarn::make_error("the browser has been closed");
    const HRESULT result = m_state->run(script);
    if (FAILED(result)) return failure("running a script", result);
    return {};
  }

  HWND container() const override {
    return m_state->container && IsWindow(m_state->container) ? m_state->container : nullptr;
  }

  const std::wstring& data_folder() const override { return m_state->data_folder; }

  std::string top_level_url() const override { return m_state->shell_url(m_state->source()); }

  void load_start_page() override {
    if (m_state->page) m_state->page->load_start_page();
  }

 private:
  std::shared_ptr<HostState> m_state;
};

// Where a completion handler leaves its outcome. The handler keeps it alive, so a completion that
// arrives after the wait was abandoned (a quit message) writes into it harmlessly.
template <class T>
struct Completion {
  bool done = false;
  HRESULT outcome = E_PENDING;
  ComPtr<T> value;
  void deliver(HRESULT result, T* delivered) {
    outcome = result;
    value = ComPtr<T>::ref(delivered);
    done = true;
  }
};

// Registers the host's handler for one event of source. The handler holds the host weakly, so an event
// that arrives while the browser is being released finds nothing to act on. Its token is not kept:
// closing the controller ends every registration.
template <class Source, class Interface, class Args>
std::function<HRESULT()> listen(Source* source,
                                HRESULT (STDMETHODCALLTYPE Source::*add)(Interface*, EventRegistrationToken*),
                                REFIID iid, std::weak_ptr<HostState> weak, HRESULT (HostState::*handle)(Args*)) {
  return [source, add, &iid, weak = std::move(weak), handle] {
    if (!source) return S_OK;
    auto handler = make_handler<Interface>(iid, [weak, handle](ICoreWebView2*, Args* args) -> HRESULT {
      auto live = weak.lock();
      return live ? ((*live).*handle)(args) : S_OK;
    });
    EventRegistrationToken token{};
    return (source->*add)(handler.get(), &token);
  };
}

// Adds one document-creation script and waits until WebView2 has taken it.
HRESULT add_script(ICoreWebView2* webview, const std::string& script) {
  auto channel = std::make_shared<Completion<IUnknown>>();
  auto handler = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [channel](HRESULT result, LPCWSTR) {
        channel->deliver(result, nullptr);
        return S_OK;
      });
  const HRESULT called = webview->AddScriptToExecuteOnDocumentCreated(to_utf16(script).c_str(), handler.get());
  if (FAILED(called)) return called;
  if (const HRESULT waited = wait_until([&] { return channel->done; }); FAILED(waited)) return waited;
  return channel->outcome;
}

BOOL to_bool(Toggle toggle) { return toggle == Toggle::On ? TRUE : FALSE; }

}  // namespace

std::string page_channel_script() {
  return "Object.defineProperty(window, '" + std::string(kPageChannelObject) +
         "', { value: Object.freeze({ postMessage: function (message) { "
         "window.chrome.webview.postMessage(message); } }) });";
}

HRESULT apply_settings(ICoreWebView2Settings* settings, const BrowserSettings& record) {
  HRESULT result = S_OK;
  auto call = [&result](HRESULT outcome) {
    if (SUCCEEDED(result)) result = outcome;
    return SUCCEEDED(result);
  };
  if (!call(settings->put_IsStatusBarEnabled(FALSE)) ||
      !call(settings->put_AreDefaultContextMenusEnabled(to_bool(record.default_context_menus))) ||
      !call(settings->put_IsZoomControlEnabled(to_bool(record.zoom_keys))) ||
      !call(settings->put_AreDevToolsEnabled(to_bool(record.developer_tools))) ||
      !call(settings->put_IsScriptEnabled(to_bool(record.scripts)))) {
    return result;
  }
  // The user agent and the browser's keyboard shortcuts keep their defaults: the record sets
  // neither. The items below need newer interfaces; a runtime without one skips its item.
  const auto base = ComPtr<ICoreWebView2Settings>::ref(settings);
  if (auto settings4 = base.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
    if (!call(settings4->put_IsGeneralAutofillEnabled(to_bool(record.general_autofill)))) return result;
  }
  if (auto settings5 = base.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
    if (!call(settings5->put_IsPinchZoomEnabled(to_bool(record.zoom_keys)))) return result;
  }
  if (auto settings6 = base.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) {
    if (!call(settings6->put_IsSwipeNavigationEnabled(to_bool(record.swipe_navigation)))) return result;
  }
  if (auto settings9 = base.query<ICoreWebView2Settings9>(IID_ICoreWebView2Settings9)) {
    if (!call(settings9->put_IsNonClientRegionSupportEnabled(TRUE))) return result;
  }
  return result;
}

HRESULT add_scheme_filters(ICoreWebView2* webview, const std::vector<HostScheme>& schemes) {
  const auto newer = ComPtr<ICoreWebView2>::ref(webview).query<ICoreWebView2_22>(IID_ICoreWebView2_22);
  for (const auto& scheme : schemes) {
    // The runtime matches a filter against the whole address as a wildcard string: the origin and a
    // slash, so no other host (http://zarn.example.org, http://zarn.localhost.example) and no other
    // port is ever intercepted.
    const std::wstring filter = to_utf16(host_scheme_origin(scheme.name)) + L"/*";
    // Requests from frames and workers too, so a framed page reaches the bridge like a top-level one.
    const HRESULT result =
        newer ? newer->AddWebResourceRequestedFilterWithRequestSourceKinds(
                    filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
              : webview->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(result)) return result;
  }
  return S_OK;
}

namespace {

std::optional<zarn::Error> build_browser(HostState& self) {
  const BrowserSettings& record = self.settings;
  const HWND parent = self.parent;
  std::weak_ptr<HostState> weak = self.weak_from_this();

  // The environment, on the installed runtime, with the profile in the data folder.
  {
    auto channel = std::make_shared<Completion<ICoreWebView2Environment>>();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [channel](HRESULT result, ICoreWebView2Environment* environment) {
          channel->deliver(result, environment);
          return S_OK;
        });
    auto options = make_environment_options(record);
    HRESULT result = self.environment_factory(self.data_folder, options.get(), handler.get());
    if (SUCCEEDED(result)) result = wait_until([&] { return channel->done; });
    if (SUCCEEDED(result)) result = channel->outcome;
    if (SUCCEEDED(result)) self.environment = std::move(channel->value);
    if (SUCCEEDED(result) && !self.environment) result = E_POINTER;
    if (FAILED(result)) return failure("creating the environment", result);
    self.requests->attach(self.environment);
  }

  // The controller inside the container window, with the profile kept (no private mode).
  {
    auto channel = std::make_shared<Completion<ICoreWebView2Controller>>();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [channel](HRESULT result, ICoreWebView2Controller* controller) {
          channel->deliver(result, controller);
          return S_OK;
        });
    HRESULT result = S_OK;
    if (auto environment10 = self.environment.query<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10)) {
      ComPtr<ICoreWebView2ControllerOptions> options;
      result = environment10->CreateCoreWebView2ControllerOptions(options.put());
      if (SUCCEEDED(result) && !options) result = E_POINTER;
      if (SUCCEEDED(result)) result = options->put_IsInPrivateModeEnabled(FALSE);
      if (SUCCEEDED(result)) {
        result = environment10->CreateCoreWebView2ControllerWithOptions(self.container, options.get(), handler.get());
      }
    } else {
      result = self.environment->CreateCoreWebView2Controller(self.container, handler.get());
    }
    if (SUCCEEDED(result)) result = wait_until([&] { return channel->done; });
    if (SUCCEEDED(result)) result = channel->outcome;
    if (SUCCEEDED(result)) self.controller = std::move(channel->value);
    if (SUCCEEDED(result) && !self.controller) result = E_POINTER;
    if (FAILED(result)) return failure("creating the controller", result);
  }

  if (HRESULT result = fit_to_client(parent, self.container, self.controller.get()); FAILED(result)) {
    return failure("sizing the browser", result);
  }
  if (HRESULT result = self.controller->get_CoreWebView2(self.webview.put()); FAILED(result) || !self.webview) {
    return failure("getting the browser", FAILED(result) ? result : E_POINTER);
  }

  {
    ComPtr<ICoreWebView2Settings> browser_settings;
    HRESULT result = self.webview->get_Settings(browser_settings.put());
    if (SUCCEEDED(result) && !browser_settings) result = E_POINTER;
    if (SUCCEEDED(result)) result = apply_settings(browser_settings.get(), record);
    if (FAILED(result)) return failure("applying the settings", result);
  }

  // The events the host listens to and the scripts and filters it adds, in this order: the page
  // channel object comes before every other script, and each filter before the event it feeds.
  ICoreWebView2* webview = self.webview.get();
  // A build against a test server trusts its one compiled-in certificate; a release build has none
  // and never hears of certificate errors. A runtime too old to ask keeps refusing the certificate.
  const auto webview14 = self.webview.query<ICoreWebView2_14>(IID_ICoreWebView2_14);
  const auto webview4 = self.webview.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
  const bool trusting = !record.trusted_certificates.empty();
  // Frames are watched, never steered: their answers tell whether the watched page is there.
  const bool watching_frames = record.recovery.has_value();
  struct Step {
    std::string what;
    bool wanted;
    std::function<HRESULT()> run;
  };
  const std::vector<Step> steps = {
      {"registering WindowCloseRequested", true,
       listen(webview, &ICoreWebView2::add_WindowCloseRequested, IID_ICoreWebView2WindowCloseRequestedEventHandler,
              weak, &HostState::on_close_requested)},
      {"registering DocumentTitleChanged", true,
       listen(webview, &ICoreWebView2::add_DocumentTitleChanged, IID_ICoreWebView2DocumentTitleChangedEventHandler,
              weak, &HostState::on_title_changed)},
      {"registering ContentLoading", true,
       listen(webview, &ICoreWebView2::add_ContentLoading, IID_ICoreWebView2ContentLoadingEventHandler, weak,
              &HostState::on_content_loading)},
      {"registering NavigationCompleted", true,
       listen(webview, &ICoreWebView2::add_NavigationCompleted, IID_ICoreWebView2NavigationCompletedEventHandler,
              weak, &HostState::on_navigation_completed)},
      {"registering NavigationStarting", true,
       listen(webview, &ICoreWebView2::add_NavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler,
              weak, &HostState::on_navigation_starting)},
      {"registering NewWindowRequested", true,
       listen(webview, &ICoreWebView2::add_NewWindowRequested, IID_ICoreWebView2NewWindowRequestedEventHandler,
              weak, &HostState::on_new_window_requested)},
      {"adding the page channel object", true, [webview] { return add_script(webview, page_channel_script()); }},
      {"registering WebMessageReceived", true,
       listen(webview, &ICoreWebView2::add_WebMessageReceived, IID_ICoreWebView2WebMessageReceivedEventHandler,
              weak, &HostState::on_web_message)},
      {"registering FrameCreated", webview4.get() != nullptr,
       listen(webview4.get(), &ICoreWebView2_4::add_FrameCreated, IID_ICoreWebView2FrameCreatedEventHandler, weak,
              &HostState::on_frame_created)},
      {"adding the host-scheme filters", true, [webview, &record] { return add_scheme_filters(webview, record.schemes); }},
      {"registering WebResourceRequested", true,
       listen(webview, &ICoreWebView2::add_WebResourceRequested, IID_ICoreWebView2WebResourceRequestedEventHandler,
              weak, &HostState::on_resource_request)},
      {"adding an initialization script", true,
       [webview, &record] {
         for (const auto& script : record.initialization_scripts) {
           if (const HRESULT result = add_script(webview, script); FAILED(result)) return result;
         }
         return S_OK;
       }},
      {"registering ProcessFailed", true,
       listen(webview, &ICoreWebView2::add_ProcessFailed, IID_ICoreWebView2ProcessFailedEventHandler, weak,
              &HostState::on_process_failed)},
      {"registering ServerCertificateErrorDetected", trusting,
       listen(webview14.get(), &ICoreWebView2_14::add_ServerCertificateErrorDetected,
              IID_ICoreWebView2ServerCertificateErrorDetectedEventHandler, weak, &HostState::on_certificate_error)},
      {"registering FrameNavigationStarting", watching_frames,
       listen(webview, &ICoreWebView2::add_FrameNavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler,
              weak, &HostState::on_frame_navigation_starting)},
      {"registering FrameNavigationCompleted", watching_frames,
       listen(webview, &ICoreWebView2::add_FrameNavigationCompleted, IID_ICoreWebView2NavigationCompletedEventHandler,
              weak, &HostState::on_frame_navigation_completed)},
  };
  for (const Step& step : steps) {
    if (!step.wanted) continue;
    if (const HRESULT result = step.run(); FAILED(result)) return failure(step.what, result);
  }

  auto check = [](HRESULT result, std::string_view step) -> std::optional<zarn::Error> {
    if (FAILED(result)) return failure(step, result);
    return std::nullopt;
  };
  if (auto error = check(self.navigate(record.url), "navigating to the first address")) return *error;

  install_main_subclass(parent, self.controller.get());
  self.main_subclassed = true;
  self.on_resume = [weak] {
    DWORD flags = 0;
    auto live = weak.lock();
    if (live && live->page) live->page->resumed(InternetGetConnectedState(&flags, 0) ? zarn::Network::Up : zarn::Network::Down);
  };
  install_power_subclass(parent, &self.on_resume);
  self.power_subclassed = true;

  if (auto error = check(self.controller->put_IsVisible(to_bool(record.visible)), "showing the browser")) return *error;
  if (record.focused == Toggle::On) {
    if (auto error = check(self.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC), "focusing the browser")) {
      return *error;
    }
  }

  // Files dragged onto the page go to the window shell, never to the page.
  if (record.callbacks.drag) {
    if (auto controller4 = self.controller.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
      if (auto error = check(controller4->put_AllowExternalDrop(FALSE), "turning off external drops")) return *error;
    }
    self.drop_windows = register_drop_targets(self.container, [weak](const DragNotice& notice) {
      if (auto live = weak.lock()) live->on_drag(notice);
    });
  }

  return std::nullopt;
}

}  // namespace

zarn::Result<std::unique_ptr<Browser>> create_browser(HWND parent, BrowserSettings settings,
                                                      const std::wstring& data_folder,
                                                      const EnvironmentFactory& environment_factory) {
  // COM for this thread as a single-threaded apartment; OLE on top for the drop targets. A thread
  // that is already initialised goes on.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  (void)OleInitialize(nullptr);

  auto state = std::make_shared<HostState>();
  state->settings = std::move(settings);
  state->parent = parent;
  state->data_folder = data_folder;
  state->environment_factory = environment_factory;

  auto container = create_container(parent, state->settings.visible == Toggle::On);
  if (!container) return container.error();
  state->container = container.value();
  // Tasks and the page host's timers run through the container from now on, whether or not a browser
  // comes up in it.
  install_task_subclass(state->container);
  state->page = std::make_unique<PageHost>(state->settings, *state);
  state->requests = std::make_shared<SchemeRequests>(state->settings.schemes, state->container);
  // A page being retried loads at once when the network comes back, not at its next try.
  if (state->page->recovers()) state->watch_network();
  if (auto error = build_browser(*state)) {
    // An installed runtime that cannot start now (it failed to start, too many old versions fill the
    // disk, its folder is locked) may start a little later. Ending here would leave no window and no
    // tray until the next logon; the window stays, shows that it is not watching, and a browser on a
    // new environment is tried again with the recovery's back-off, as after a lost browser process.
    if (!state->page->recovers()) return *error;
    state->release_browser();
    state->browser_gone = true;
    state->log("the browser could not be started: " + error->message);
    (void)state->page->load_failed(state->settings.url, zarn::LoadFailure::Other, error->message);
  }
  return std::unique_ptr<Browser>(new Host(std::move(state)));
}

}  // namespace browser_host::webview2

namespace browser_host {

zarn::Result<std::unique_ptr<Browser>> Browser::create(HWND parent, BrowserSettings settings) {
  if (!runtime_available()) {
    show_runtime_missing_dialog();
    return zarn::make_error("the WebView2 Runtime is not installed");
  }
  const std::wstring folder = data_folder_path(settings.data_folder_name);
  if (folder.empty()) return zarn::make_error("cannot find the local application data folder");
  return webview2::create_browser(
      parent, std::move(settings), folder,
      [](const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        // Made with every environment: a folder that cannot be made now (a full disk) is a creation
        // failure like the runtime's own, tried again later.
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(user_data_folder), error);
        if (error) {
          std::string path;
          (void)webview2::to_utf8(user_data_folder, path);
          std::fprintf(stderr, "cannot create the browser data folder %s: %s\n", path.c_str(), error.message().c_str());
          std::fflush(stderr);
          return error.category() == std::system_category() ? HRESULT_FROM_WIN32(static_cast<DWORD>(error.value()))
                                                               : E_FAIL;
        }
        // No browser folder: the installed runtime is used.
        return CreateCoreWebView2EnvironmentWithOptions(nullptr, user_data_folder.c_str(), options, done);
      });
}

}  // namespace browser_host
