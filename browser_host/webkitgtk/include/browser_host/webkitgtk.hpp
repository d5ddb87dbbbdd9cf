#pragma once

// The embedded browser host over WebKitGTK: turns a browser settings record into one web view with
// its settings, scripts, host schemes and events. It knows nothing of the application that uses it;
// everything it reports goes out through the callbacks of the record. Main thread only, except where
// a function says otherwise.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser_host/browser.hpp"
#include "zarn/page_recovery.hpp"
#include "zarn/result.hpp"
#include "zarn/top_level_watch.hpp"

// WebKit's own types, named here without its headers.
struct _WebKitWebView;
struct _WebKitUserContentManager;
struct _WebKitPolicyDecision;
struct _WebKitNavigationPolicyDecision;
struct _WebKitResponsePolicyDecision;

namespace browser_host {

class Engine;
class RecoveryHost;

class Browser {
 public:
  // Creates the data folder (0700, with its parents) and the web view, which starts loading
  // settings.url. Fails with a message when WebKitGTK cannot be used (after the runtime-missing
  // dialog has been shown) or the data folder cannot be created.
  static zarn::Result<std::unique_ptr<Browser>> create(BrowserSettings settings);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // The web view, to be packed into a window; nullptr once the page closed it.
  GtkWidget* widget() const;
  // Hands the script to the top-level document without waiting for it to run.
  zarn::Result<void> eval(std::string_view script);
  // The address of the document committed at the top level; empty for the initial empty document.
  const std::string& top_level_url() const { return m_committed_uri; }
  // Replaces whatever the top level shows with an empty document, then loads the start address.
  void load_start_page();
  // The folder the profile lives in.
  const std::string& data_folder() const { return m_data_folder; }
  // Loads the start address again, as at creation.
  void load_start();
  // Loads a page of the application's own origin at top level. The one way the host shows its own
  // pages: web content never navigates there itself.
  void load_own_page(std::string_view path);
  void notify_connection(zarn::Connection connection);

  struct Signals;

 private:
  explicit Browser(BrowserSettings settings);
  bool refuse_scheme(::_WebKitPolicyDecision* decision, const char* uri);
  bool ask_navigation(::_WebKitPolicyDecision* decision, const char* uri);
  bool decide_navigation(::_WebKitNavigationPolicyDecision* decision);
  bool decide_response(::_WebKitResponsePolicyDecision* decision);
  void restart_after_crash();
  // Every load the host itself starts goes through here, so its own pages are told from a page's.
  void load(const std::string& uri);
  void schedule_start_load(unsigned delay_ms);
  void top_level_committed(const std::string& uri);
  void user_input();
  void arm_watch();

  BrowserSettings m_settings;
  std::string m_data_folder;
  std::shared_ptr<Engine> m_engine;
  ::_WebKitWebView* m_view = nullptr;  // one reference owned, released in the destructor
  bool m_view_destroyed = false;
  // The address handed to the web view to load, until its navigation has been decided.
  std::string m_requested_uri;
  // The last top-level address the navigation callback allowed before its request was sent, so the
  // response stage does not ask a second time for the same load.
  std::string m_allowed_main_uri;
  ::_WebKitUserContentManager* m_content_manager = nullptr;  // one reference owned
  unsigned m_restart_source = 0;  // pending load of the start address
  // The address of the host's own load of one of its pages, until its navigation has been decided.
  std::string m_own_load_uri;
  std::string m_committed_uri;
  bool m_start_after_blank = false;
  std::optional<zarn::TopLevelWatch> m_watch;
  unsigned m_watch_source = 0;
  std::unique_ptr<RecoveryHost> m_recovery;
};

// Whether WebKitGTK can be used in this process; worked out once, the first time it is asked.
bool runtime_available();

// The dialog that tells the user WebKitGTK is missing; returns when the user dismissed it.
void show_runtime_missing_dialog();

// The user's data folder joined with name (no folder is created).
std::string data_folder_path(std::string_view name);

}  // namespace browser_host
