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

#include "browser_host/browser.hpp"
#include "zarn/result.hpp"

namespace browser_host {

// Where pages reach host scheme name: "http://<name>.localhost". WebView2 hands the host requests of
// http, https and file addresses only (and of schemes registered with the environment, which this
// host does not do), so host schemes live under http; the handler sees name://localhost<rest>. The
// request filters, the rewriting of addresses both ways and the addresses a page script is given all
// come from here. Only the localhost host: a real site such as http://zarn.example.org is never
// intercepted.
inline std::string host_scheme_origin(std::string_view name) { return "http://" + std::string(name) + ".localhost"; }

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
  // Replaces the top level with html as a document of the start address (its origin); fails where
  // that cannot be done.
  virtual zarn::Result<void> load_html_at_start(std::string_view html) = 0;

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
