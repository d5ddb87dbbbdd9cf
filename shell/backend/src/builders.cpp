// The parts of the shell's API that are the same on every toolkit: what the builders collect, the
// application handle and the menus, which stay descriptions until a tray icon shows one.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <utility>

#include "zarn/backend/app_core.hpp"
#include "zarn/backend/menu.hpp"

namespace zarn {

// ---- App ------------------------------------------------------------------------------------

std::optional<Window> App::get_window(std::string_view label) const { return m_impl->find_window(label); }

const Context& App::context() const { return m_impl->context(); }

std::optional<Icon> App::default_window_icon() const { return m_impl->context().default_window_icon; }

bool App::tray_shown() const { return m_impl->tray_shown(); }

Result<void> App::run_after(std::chrono::milliseconds delay, std::function<void()> task) const {
  if (!m_impl->is_main_thread()) return make_error("timers are set on the main thread");
  return m_impl->toolkit().run_after(delay, std::move(task));
}

Result<void> App::exit(int code) const {
  std::weak_ptr<Impl> weak = m_impl;
  return m_impl->post([weak, code] {
    if (auto impl = weak.lock()) impl->request_exit(code);
  });
}

void App::cleanup_and_exit(int code) const {
  if (m_impl->is_main_thread()) {
    m_impl->cleanup();
    std::fflush(nullptr);
    std::exit(code);
  }
  std::weak_ptr<Impl> weak = m_impl;
  auto posted = m_impl->post([weak, code] {
    if (auto impl = weak.lock()) impl->cleanup();
    std::fflush(nullptr);
    std::exit(code);
  });
  if (!posted) {
    std::fflush(nullptr);
    std::exit(code);
  }
  // The main thread ends the process; this thread waits for it.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// ---- Builder --------------------------------------------------------------------------------

Builder::Builder() : m_impl(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  m_impl->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  m_impl->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  m_impl->setup = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  m_impl->window_event_handler = std::move(handler);
  return *this;
}

Builder& Builder::on_presence(PresenceHandler handler) {
  m_impl->presence_handler = std::move(handler);
  return *this;
}

// ---- Window builder -------------------------------------------------------------------------

WindowBuilder::WindowBuilder(const App& app, std::string label, Url url)
    : m_app(app), m_label(std::move(label)), m_url(std::move(url)) {}

WindowBuilder& WindowBuilder::title(std::string title) {
  m_title = std::move(title);
  return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  m_inner_size = {width, height};
  return *this;
}

WindowBuilder& WindowBuilder::initialization_script(std::string script) {
  m_scripts.push_back(std::move(script));
  return *this;
}

WindowBuilder& WindowBuilder::on_navigation(NavigationHook hook) {
  m_navigation = std::move(hook);
  return *this;
}

WindowBuilder& WindowBuilder::on_page_log(PageLogHandler handler) {
  m_on_page_log = std::move(handler);
  return *this;
}

WindowBuilder& WindowBuilder::recover_page(std::string not_connected_page,
                                          std::function<bool(std::string_view url)> is_watched_frame,
                                          ConnectionHandler on_connection) {
  m_recover_page = true;
  m_not_connected_page = std::move(not_connected_page);
  m_watched_frame = std::move(is_watched_frame);
  m_on_connection = std::move(on_connection);
  return *this;
}

// ---- Menus ----------------------------------------------------------------------------------

Result<MenuItem> MenuItem::create(const App& app, std::string id, std::string text, Enabled enabled,
                                  std::optional<std::string> accelerator) {
  if (!app.impl()->is_main_thread()) return make_error("menu item \"" + id + "\": not on the main thread");
  if (id.empty()) return make_error("menu item \"" + text + "\": empty identifier");
  if (accelerator) {
    if (auto usable = app.impl()->toolkit().check_accelerator(*accelerator); !usable) {
      return make_error("menu item \"" + id + "\": " + usable.error().message);
    }
  }
  return MenuItem(std::make_shared<Impl>(Impl{std::move(id), std::move(text), enabled, std::move(accelerator)}));
}

const std::string& MenuItem::id() const { return m_impl->id; }

Result<Menu> Menu::with_items(const App& app, std::vector<MenuItem> items) {
  if (!app.impl()->is_main_thread()) return make_error("menu: not on the main thread");
  if (items.empty()) return make_error("menu: no items");
  std::set<std::string_view> ids;
  for (const MenuItem& item : items) {
    if (!ids.insert(item.id()).second) return make_error("menu: item \"" + item.id() + "\" appears twice");
  }
  return Menu(std::make_shared<Impl>(Impl{std::move(items)}));
}

// ---- Tray icon builder ----------------------------------------------------------------------

TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
  m_tooltip = std::move(text);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::menu(Menu menu) {
  m_menu = std::move(menu);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::icon(Icon icon) {
  m_icon = icon;
  return *this;
}

TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
  m_menu_handler = std::move(handler);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::on_tray_icon_event(TrayEventHandler handler) {
  m_tray_handler = std::move(handler);
  return *this;
}

}  // namespace zarn
