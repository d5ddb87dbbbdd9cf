// The page host's hands on WebView2 (loads, scripts, probes, timers), the network notices, releasing
// the browser, and the public object over it.

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <ole2.h>
#include <wininet.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host_state.hpp"
#include "timer.hpp"
#include "window.hpp"

namespace browser_host::webview2 {
namespace {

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

// The system calls back on a thread of its own: the notice travels to the browser's thread as a
// task, where the page host hears of a network that is up.
void CALLBACK network_changed(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
  const auto* watch = static_cast<const HostState::NetworkWatch*>(context);
  if (!watch) return;
  (void)post_task(watch->container, [weak = watch->state] {
    DWORD flags = 0;
    auto live = weak.lock();
    if (live && live->page && InternetGetConnectedState(&flags, 0)) live->page->network_available();
  });
}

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

  zarn::Result<void> load_html_at_start(std::string_view html) override { return m_state->load_html_at_start(html); }

 private:
  std::shared_ptr<HostState> m_state;
};

}  // namespace

zarn::Error failure(std::string_view step, HRESULT code) {
  return zarn::make_error("WebView2: " + std::string(step) + " failed with HRESULT " + hresult_text(code));
}

void HostState::watch_network() {
  network_watch = std::make_unique<NetworkWatch>(NetworkWatch{container, weak_from_this()});
  if (NotifyIpInterfaceChange(AF_UNSPEC, &network_changed, network_watch.get(), FALSE,
                              &network_notices) != NO_ERROR) {
    network_notices = nullptr;
    network_watch.reset();
    log("the system's network notices are not available: a lost connection is retried on its schedule only");
  }
}

// Returns once no callback runs any more, so the watch can go.
void HostState::unwatch_network() {
  if (network_notices) CancelMibChangeNotify2(network_notices);
  network_notices = nullptr;
  network_watch.reset();
}

// Closes the browser and gives back everything of it, in reverse order of creation; the container
// window stays.
void HostState::release_browser() {
  if (requests) requests->release();
  for (HWND window : drop_windows) RevokeDragDrop(window);
  drop_windows.clear();
  if (controller) controller->Close();
  webview.reset();
  if (main_subclassed) remove_main_subclass(parent);
  main_subclassed = false;
  if (power_subclassed) remove_power_subclass(parent, &power);
  power_subclassed = false;
  controller.reset();
  environment.reset();
  frame_urls.clear();
  // Its filter went with the browser; a new browser loads the start address itself.
  own_document.reset();
}

void HostState::release() {
  unwatch_network();
  page.reset();
  release_browser();
  if (container && IsWindow(container)) DestroyWindow(container);
  container = nullptr;
}

void HostState::log(std::string_view line) const {
  if (settings.callbacks.log) settings.callbacks.log(PageLog::Recovery, line);
}

HRESULT HostState::navigate(const std::string& url) {
  if (!webview) return E_UNEXPECTED;
  return webview->Navigate(to_utf16(url).c_str());
}

// What the page host has WebView2 do. Its addresses are the shell's; WebView2 sees host schemes
// under http.
void HostState::load(const std::string& url) {
  // Without its process the browser shows nothing; a new one comes with the start address.
  if (browser_gone) {
    if (url == settings.url) rebuild();
    return;
  }
  (void)navigate(browser_url(url, settings.schemes));
}

bool HostState::load_blank() {
  if (browser_gone || !webview) return false;
  awaiting_blank = true;
  blank_navigation.reset();
  if (FAILED(navigate("about:blank"))) awaiting_blank = false;
  return awaiting_blank;
}

HRESULT HostState::run(std::string_view script) {
  if (!webview) return E_UNEXPECTED;
  // The result is not used, but WebView2 wants someone to hand it to.
  auto done = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; });
  return webview->ExecuteScript(to_utf16(script).c_str(), done.get());
}

void HostState::run_script(const std::string& script) { (void)run(script); }

// The runtime hands back the script's result as JSON, which is what the page host reads.
void HostState::probe(const std::string& script, std::function<void(std::string_view result)> answered) {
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

// Ends the page's renderer processes, so a hung page goes for good before the start address loads.
// Their exits, reported later, are this restart and no crash.
bool HostState::end_web_process() {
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

std::unique_ptr<PageTimer> HostState::make_timer(std::function<void()> fire) {
  return std::make_unique<LoopTimer>(container, std::move(fire));
}

// Keys and clicks go to the browser's own windows, which belong to its process, so the host never
// sees them one by one. The system's time of the last input, taken while this window is the one
// the user works in, stands in for them.
std::optional<PageClock::time_point> HostState::last_input() const {
  HWND root = GetAncestor(parent, GA_ROOT);
  LASTINPUTINFO last{};
  last.cbSize = sizeof last;
  if (!root || GetForegroundWindow() != root || !GetLastInputInfo(&last)) return std::nullopt;
  const DWORD idle = GetTickCount() - last.dwTime;
  return now() - std::chrono::milliseconds(idle);
}

std::string HostState::source() const {
  CoString uri;
  std::string text;
  if (webview && SUCCEEDED(webview->get_Source(uri.put()))) (void)to_utf8(uri.get(), text);
  return text;
}

// The address as the window shell knows it: host-scheme addresses in their scheme's own form.
std::string HostState::shell_url(std::string url) const {
  if (auto target = match_scheme(url, settings.schemes)) return std::move(target->url);
  return url;
}

std::unique_ptr<Browser> make_host(std::shared_ptr<HostState> state) {
  return std::unique_ptr<Browser>(new Host(std::move(state)));
}

}  // namespace browser_host::webview2
