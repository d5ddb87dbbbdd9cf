// Menus of the Win32 backend. They are descriptions only; the tray icon that shows one builds a popup
// menu from it each time it opens.

#include <set>

#include "app_impl.hpp"
#include "menu_impl.hpp"

namespace zarn {

Result<MenuItem> MenuItem::create(const App& app, std::string id, std::string text, Enabled enabled,
                                  std::optional<std::string> accelerator) {
  if (!app.impl()->is_main_thread()) return make_error("menu item \"" + id + "\": not on the main thread");
  if (id.empty()) return make_error("menu item \"" + text + "\": empty identifier");
  // A popup menu of the notification area has no keyboard accelerators to bind one to.
  if (accelerator) return make_error("menu item \"" + id + "\": accelerators are not supported");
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

}  // namespace zarn
