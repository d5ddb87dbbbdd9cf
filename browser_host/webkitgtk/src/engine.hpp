#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser_host/gobject_ptr.hpp"
#include "browser_host/webkitgtk.hpp"
#include "zarn/result.hpp"

namespace browser_host {

// The web context shared by every browser of the process: one persistent profile in one data
// folder, the trusted certificates and the host schemes. Scheme requests are routed to the browser
// whose web view made them.
class Engine {
 public:
  // The live engine for data_folder, or a new one. Every browser of a process must use the same
  // data folder: WebKit keeps one profile per context.
  static zarn::Result<std::shared_ptr<Engine>> obtain(const std::string& data_folder,
                                                      const std::vector<zarn::TrustedCertificate>& certificates);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  WebKitWebContext* context() const { return m_context.get(); }
  void register_scheme(const std::string& name);
  // Why the web processes run without their sandbox, in plain words; nothing while it is on.
  const std::optional<std::string>& sandbox_missing() const { return m_sandbox_missing; }
  // A web process answered: the sandbox, if on, works here.
  void web_process_answered();

 private:
  Engine() = default;

  std::string m_data_folder;
  GObjectPtr<WebKitWebContext> m_context;
  std::set<std::string, std::less<>> m_schemes;
  std::optional<std::string> m_sandbox_missing;
  // The mark of a sandboxed start whose web processes have not answered yet; empty once one has.
  std::string m_sandbox_mark;
};

// Ties a web view to the browser that owns it, so scheme requests find their handler.
void attach_browser(WebKitWebView* view, const BrowserSettings* settings);
const BrowserSettings* attached_settings(WebKitWebView* view);

}  // namespace browser_host
