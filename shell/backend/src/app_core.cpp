#include "zarn/backend/app_core.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

#include "zarn/asset_scheme.hpp"
#include "zarn/command_bridge.hpp"

namespace zarn::backend {
namespace {

void warn(const char* what, const char* detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail);
  std::fflush(stderr);
}

}  // namespace

Result<void> WindowCore::run(std::function<Result<void>()> op) {
  auto owner_app = app.lock();
  if (!owner_app) return make_error("the application has ended");
  if (!alive) return make_error("the window has been destroyed");
  if (owner_app->is_main_thread()) return op();
  // The handle keeps the window's memory alive until the task has run.
  return owner_app->post([this, keep = handle(), op = std::move(op)] {
    if (alive) (void)op();
  });
}

AppCore::AppCore(Context context, std::unique_ptr<Toolkit> toolkit)
    : m_context(std::move(context)), m_toolkit(std::move(toolkit)) {}

std::shared_ptr<App::Impl> AppCore::create(Context context, std::unique_ptr<Toolkit> toolkit) {
  return std::make_shared<App::Impl>(std::move(context), std::move(toolkit));
}

App AppCore::make_app() { return App(std::static_pointer_cast<App::Impl>(shared_from_this())); }

Result<void> AppCore::post(std::function<void()> task) {
  if (!is_main_thread()) return enqueue(std::move(task));
  {
    std::lock_guard lock(m_mutex);
    if (m_loop_ended) return make_error("the event loop has ended");
  }
  task();
  return {};
}

Result<void> AppCore::defer(std::function<void()> task) { return enqueue(std::move(task)); }

Result<void> AppCore::enqueue(std::function<void()> task) {
  std::lock_guard lock(m_mutex);
  if (m_loop_ended) return make_error("the event loop has ended");
  m_queue.push_back(std::move(task));
  if (!m_drain_scheduled) {
    // One wake per batch keeps the queue in posting order whatever the loop does with its events.
    if (auto woken = m_toolkit->wake(weak_from_this()); !woken) {
      m_queue.pop_back();
      return woken.error();
    }
    m_drain_scheduled = true;
  }
  return {};
}

void AppCore::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(m_mutex);
    m_drain_scheduled = false;
    if (m_loop_ended) {
      m_queue.clear();
      return;
    }
    batch.swap(m_queue);
  }
  for (auto& task : batch) {
    try {
      task();
    } catch (const std::exception& error) {
      warn("a main-thread task failed", error.what());
    } catch (...) {
      warn("a main-thread task failed", "unknown error");
    }
  }
}

std::optional<Window> AppCore::find_window(std::string_view label) const {
  std::lock_guard lock(m_mutex);
  for (const auto& window : m_windows) {
    if (window->label == label && window->alive) return window->handle();
  }
  return std::nullopt;
}

void AppCore::adopt(std::shared_ptr<void> resource) {
  std::lock_guard lock(m_mutex);
  m_resources.push_back(std::move(resource));
}

bool AppCore::tray_shown() const {
  for (const auto& shown : m_tray_probes) {
    if (shown()) return true;
  }
  return false;
}

void AppCore::add_window(std::shared_ptr<WindowCore> window) {
  std::lock_guard lock(m_mutex);
  m_windows.push_back(std::move(window));
}

void AppCore::remove_window(const WindowCore* window) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_windows, [window](const auto& candidate) { return candidate.get() == window; });
}

void AppCore::emit_window_event(WindowCore& window, WindowEvent& event) {
  if (!window_event_handler) return;
  try {
    Window handle = window.handle();
    window_event_handler(handle, event);
  } catch (const std::exception& error) {
    warn("the window event handler failed", error.what());
  } catch (...) {
    warn("the window event handler failed", "unknown error");
  }
}

void AppCore::emit_presence(Presence presence) {
  if (!presence_handler) return;
  try {
    App handle = make_app();
    presence_handler(handle, presence);
  } catch (const std::exception& error) {
    warn("the presence handler failed", error.what());
  } catch (...) {
    warn("the presence handler failed", "unknown error");
  }
}

void AppCore::dispatch_command(InvokeMessage message, InvokeResolver resolver) {
  if (!invoke_handler) {
    resolver.reject("command " + message.command + " not found");
    return;
  }
  try {
    App handle = make_app();
    invoke_handler(handle, std::move(message), resolver);
  } catch (const std::exception& error) {
    resolver.reject(error.what());
  } catch (...) {
    resolver.reject("the command handler failed");
  }
}

WindowSchemes AppCore::schemes_for(std::string label) {
  std::shared_ptr<const Assets> assets = m_context.assets;
  std::shared_ptr<const PermissionAuthority> authority = m_context.authority;
  std::weak_ptr<AppCore> weak_app = weak_from_this();
  WindowSchemes schemes;
  schemes.assets = [assets](HttpRequest request, Respond respond) {
    if (!assets) {
      respond(HttpResponse{404, "Not Found", {}, {}});
      return;
    }
    respond(serve_asset(*assets, request));
  };
  schemes.bridge = [weak_app, authority, label](HttpRequest request, Respond respond) {
    auto owner_app = weak_app.lock();
    if (!owner_app || !authority) {
      respond(HttpResponse{500, "Internal Server Error", {}, {}});
      return;
    }
    InvokeDispatch dispatch = [weak_app](InvokeMessage message, InvokeResolver resolver) {
      if (auto live = weak_app.lock()) {
        live->dispatch_command(std::move(message), std::move(resolver));
      } else {
        resolver.reject("the application has ended");
      }
    };
    route_bridge_request(request, label, label, *authority, dispatch, std::move(respond));
  };
  schemes.bridge_screen = [authority, label](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (!authority) return HttpResponse{500, "Internal Server Error", {}, {}};
    return screen_bridge_request(request, label, label, *authority);
  };
  return schemes;
}

std::vector<std::string> AppCore::initialization_scripts(const std::vector<std::string>& window_scripts) const {
  std::vector<std::string> scripts = m_context.global_scripts;
  scripts.insert(scripts.end(), window_scripts.begin(), window_scripts.end());
  return scripts;
}

Result<int> AppCore::run_loop() {
  Result<int> outcome = m_exit_requested ? Result<int>(m_exit_code) : m_toolkit->run();
  // A loop ended by exit() yields the code asked for; one the platform ended yields the platform's.
  if (outcome && m_exit_requested) outcome = m_exit_code;
  {
    std::lock_guard lock(m_mutex);
    m_loop_ended = true;
    m_queue.clear();
  }
  return outcome;
}

void AppCore::request_exit(int code) {
  m_exit_code = code;
  m_exit_requested = true;
  m_toolkit->quit(code);
}

void AppCore::cleanup() {
  if (m_cleaned_up) return;
  m_cleaned_up = true;
  std::vector<std::shared_ptr<WindowCore>> windows;
  {
    std::lock_guard lock(m_mutex);
    m_loop_ended = true;
    m_queue.clear();
    windows = m_windows;
  }
  for (auto& window : windows) window->destroy();
  std::vector<std::shared_ptr<void>> resources;
  {
    std::lock_guard lock(m_mutex);
    m_windows.clear();
    resources.swap(m_resources);
  }
  while (!resources.empty()) resources.pop_back();
  m_toolkit->shut_down();
}

Result<int> run_app(Builder::Impl builder, Context context, std::unique_ptr<Toolkit> toolkit) {
  auto app = AppCore::create(std::move(context), std::move(toolkit));
  app->invoke_handler = std::move(builder.invoke_handler);
  app->window_event_handler = std::move(builder.window_event_handler);
  app->presence_handler = std::move(builder.presence_handler);
  App handle = app->make_app();

  // Add-ons first: a second launch hands over and ends here, before this process makes a window of
  // its own.
  for (auto& plugin : builder.plugins) {
    const std::string name(plugin->name());
    auto initialized = plugin->initialize(handle);
    // The add-on lives until clean-up, after everything adopted later has gone.
    app->adopt(std::shared_ptr<Plugin>(std::move(plugin)));
    if (!initialized) {
      app->cleanup();
      return make_error("add-on " + name + ": " + initialized.error().message);
    }
  }
  builder.plugins.clear();

  if (auto started = app->toolkit().start(*app); !started) {
    app->cleanup();
    return started.error();
  }

  (void)app->defer([app, setup = std::move(builder.setup)] {
    Result<void> outcome;
    try {
      App setup_handle = app->make_app();
      if (setup) outcome = setup(setup_handle);
    } catch (const std::exception& error) {
      outcome = make_error(error.what());
    }
    if (!outcome) {
      std::fprintf(stderr, "error while setting up the application: %s\n", outcome.error().message.c_str());
      std::fflush(stderr);
      app->cleanup();
      // Only a failure that would repeat ends the program for good; any other ends it with a status
      // its supervisor answers by starting it again, a little later.
      std::exit(exit_status_of(outcome.error()));
    }
  });

  auto code = app->run_loop();
  app->cleanup();
  return code;
}

}  // namespace zarn::backend
