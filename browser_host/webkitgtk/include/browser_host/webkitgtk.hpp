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
#include "browser_host/gobject_ptr.hpp"
#include "browser_host/page_host.hpp"
#include "zarn/result.hpp"

// WebKit's own types, named here without its headers.
struct _WebKitWebView;
struct _WebKitUserContentManager;
struct _WebKitNavigationPolicyDecision;
struct _WebKitResponsePolicyDecision;
struct _WebKitSettings;
struct _WebKitWebsitePolicies;

namespace browser_host {

class Engine;
class SystemEvents;

// One web view carrying out the page host's policy: WebKit's signals become the page host's events,
// and the page host's operations become WebKit calls.
class Browser : private PageAdapter {
 public:
  // Creates the data folder (0700, with its parents) and the web view, which starts loading
  // settings.url. Fails with a message when WebKitGTK cannot be used (after the runtime-missing
  // dialog has been shown) or the data folder cannot be created.
  static zarn::Result<std::unique_ptr<Browser>> create(BrowserSettings settings);
  ~Browser() override;
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // The web view, to be packed into a window; nullptr once the page closed it, until the page host
  // has a new one made (which goes where the old one was).
  GtkWidget* widget() const;
  // Hands the script to the top-level document without waiting for it to run.
  zarn::Result<void> eval(std::string_view script);
  // The address of the document committed at the top level; empty for the initial empty document.
  const std::string& top_level_url() const { return m_page->top_level_url(); }
  // Replaces whatever the top level shows with an empty document, then loads the start address.
  void load_start_page() { m_page->load_start_page(); }
  // Replaces the top level with html as a document of the start address (its origin), started from
  // the main loop.
  zarn::Result<void> load_html_at_start(std::string_view html);
  // The folder the profile lives in.
  const std::string& data_folder() const { return m_data_folder; }

  struct Signals;

 private:
  explicit Browser(BrowserSettings settings);

  void load(const std::string& url) override;
  bool load_blank() override;
  void run_script(const std::string& script) override;
  void probe(const std::string& script, std::function<void(std::string_view result)> answered) override;
  bool recreate() override;
  // Says once, through the record's callbacks, that the engine's sandbox could not start; false
  // when the record requires it, and nothing may then be loaded.
  bool report_sandbox();
  // The web view with its signals, packed into parent when there is one.
  void create_view(GtkWidget* parent);
  void keep_parent(GtkWidget* parent);
  bool end_web_process() override;
  std::unique_ptr<PageTimer> make_timer(std::function<void()> fire) override;
  bool reports_requests() const override { return true; }

  bool decide_navigation(::_WebKitNavigationPolicyDecision* decision);
  bool decide_response(::_WebKitResponsePolicyDecision* decision);

  BrowserSettings m_settings;
  std::string m_data_folder;
  std::shared_ptr<Engine> m_engine;
  ::_WebKitWebView* m_view = nullptr;  // one reference owned, released in the destructor
  bool m_view_destroyed = false;
  // Where the web view was packed, kept when a page closes it so a new one goes to the same place;
  // cleared by GTK when that widget goes.
  GtkWidget* m_parent = nullptr;
  // The web view's settings and policies, the same for every view this host creates.
  GObjectPtr<::_WebKitSettings> m_web_settings;
  GObjectPtr<::_WebKitWebsitePolicies> m_policies;
  // The address handed to the web view to load, until its navigation has been decided.
  std::string m_requested_uri;
  // The last top-level address the navigation callback allowed before its request was sent, so the
  // response stage does not ask a second time for the same load.
  std::string m_allowed_main_uri;
  ::_WebKitUserContentManager* m_content_manager = nullptr;  // one reference owned
  GCancellable* m_probe_cancel = nullptr;  // owned; cancels probes still waiting when the host goes
  std::unique_ptr<PageHost> m_page;
  std::unique_ptr<SystemEvents> m_system;
  // The document load_html_at_start was asked for, until the main loop gets to loading it.
  std::string m_pending_html;
  std::unique_ptr<PageTimer> m_html_timer;
};

// Whether WebKitGTK can be used in this process; worked out once, the first time it is asked.
bool runtime_available();

// The dialog that tells the user WebKitGTK is missing; returns when the user dismissed it.
void show_runtime_missing_dialog();

// The user's data folder joined with name (no folder is created).
std::string data_folder_path(std::string_view name);

}  // namespace browser_host
