// A browser host that puts a plain child window where the browser would be: the window shell and the
// application core run under Wine exactly as in the program, with no WebView2 Runtime needed. The
// child stands in for the page too: a WM_COPYDATA with tag kPageRequestTag carrying "<origin>\n<body>"
// becomes a command-bridge request from a page of that origin, as the browser would send it. One with
// tag kConnectionTag carrying "retrying", "no_browser" or "connected" reports the page's connection as
// the host's recovery would: a refused connection, a browser whose environment could not be created,
// or the page back.

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "browser_host/webview2.hpp"

namespace browser_host {
namespace {

constexpr wchar_t kPlainClass[] = L"ZarnPlainBrowser";
constexpr ULONG_PTR kPageRequestTag = 0x5047;
constexpr ULONG_PTR kConnectionTag = 0x434E;

struct PlainPage {
  std::vector<HostScheme> schemes;
  BrowserCallbacks callbacks;
};

void send_page_request(PlainPage& page, const std::string& data) {
  const auto newline = data.find('\n');
  if (newline == std::string::npos) return;
  zarn::HttpRequest request;
  request.method = "POST";
  request.url = "ipc://localhost/alert_detected";
  request.headers = {{"Origin", data.substr(0, newline)}, {"Content-Type", "application/json"}};
  request.body.assign(data.begin() + static_cast<std::ptrdiff_t>(newline) + 1, data.end());
  for (auto& scheme : page.schemes) {
    if (scheme.name != "ipc") continue;
    scheme.handler(std::move(request), [](zarn::HttpResponse response) {
      std::fprintf(stderr, "plain host: the command bridge answered %d\n", response.status);
      std::fflush(stderr);
    });
    return;
  }
}

void report_connection(const PlainPage& page, const std::string& state) {
  // The callback is only set when the window asked for recovery; without it there is nobody to tell.
  if (!page.callbacks.connection) return;
  if (state == "retrying") {
    page.callbacks.connection(zarn::Connection::Retrying, zarn::describe_failure(zarn::LoadFailure::Refused, 0, {}));
  } else if (state == "no_browser") {
    constexpr std::string_view kEngineMessage = "WebView2: creating the environment failed with HRESULT 0x80004005";
    page.callbacks.connection(zarn::Connection::NoBrowser,
                              zarn::describe_failure(zarn::LoadFailure::Browser, 0, kEngineMessage));
  } else if (state == "connected") {
    page.callbacks.connection(zarn::Connection::Connected, {});
  }
}

LRESULT CALLBACK plain_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* page = reinterpret_cast<PlainPage*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (page && message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (data->lpData) {
      const std::string text(static_cast<const char*>(data->lpData), data->cbData);
      if (data->dwData == kPageRequestTag) send_page_request(*page, text);
      if (data->dwData == kConnectionTag) report_connection(*page, text);
    }
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

class PlainBrowser final : public Browser {
 public:
  PlainBrowser(HWND child, std::unique_ptr<PlainPage> page, std::wstring folder)
      : m_child(child), m_page(std::move(page)), m_folder(std::move(folder)) {}
  ~PlainBrowser() override {
    if (m_child && IsWindow(m_child)) DestroyWindow(m_child);
  }
  zarn::Result<void> eval(std::string_view) override { return {}; }
  HWND container() const override { return m_child; }
  std::string top_level_url() const override { return "about:blank"; }
  void load_start_page() override {}
  zarn::Result<void> load_html_at_start(std::string_view) override {
    return zarn::make_error("the plain host has no browser");
  }
  const std::wstring& data_folder() const override { return m_folder; }

 private:
  HWND m_child;
  std::unique_ptr<PlainPage> m_page;  // outlives the child window, which points to it
  std::wstring m_folder;
};

}  // namespace

zarn::Result<std::unique_ptr<Browser>> Browser::create(HWND parent, BrowserSettings settings) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &plain_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kPlainClass;
  RegisterClassExW(&window_class);
  auto page = std::make_unique<PlainPage>(PlainPage{std::move(settings.schemes), std::move(settings.callbacks)});
  RECT client{};
  GetClientRect(parent, &client);
  HWND child = CreateWindowExW(0, kPlainClass, L"plain child window", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                               client.bottom, parent, nullptr, GetModuleHandleW(nullptr), page.get());
  if (!child) return zarn::make_error("cannot create the plain child window");
  return std::unique_ptr<Browser>(
      new PlainBrowser(child, std::move(page), data_folder_path(settings.data_folder_name)));
}

bool runtime_available() { return true; }

// No engine here to take anything from the environment.
std::vector<std::string> remove_engine_overrides() { return {}; }

void show_runtime_missing_dialog() {}

// The name the program's tray texts use stands in for the real host's, so the shell test reads them
// as a user of the program would.
std::string_view runtime_name() { return "WebView2 Runtime"; }

std::wstring data_folder_path(std::string_view name) { return L"C:\\plain\\" + std::wstring(name.begin(), name.end()); }

}  // namespace browser_host
