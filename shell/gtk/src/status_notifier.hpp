#pragma once

// A StatusNotifierItem on the session bus, with its menu exported over com.canonical.dbusmenu: the
// tray icon that KDE Plasma, GNOME with the AppIndicator extension and most current panels show.
// It registers with the StatusNotifierWatcher whenever one runs, and says when a watcher holds it and
// when not, so the tray can fall back to the XEmbed icon.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zarn/context.hpp"

namespace zarn {

// Whether the session has a bus of its own; GDBus is never left to start one.
bool session_bus_exists();

class StatusNotifierItem {
 public:
  struct MenuEntry {
    std::string id;
    std::string text;
    bool enabled = true;
  };

  // Every callback runs on the main thread.
  struct Callbacks {
    // The host's primary activation (a left click in most hosts), at screen position (x, y).
    std::function<void(int x, int y)> activate;
    // The host's secondary activation (a middle click in most hosts).
    std::function<void(int x, int y)> secondary_activate;
    // The host asks the item to show its menu itself (hosts that do not read the exported menu).
    std::function<void(int x, int y)> context_menu;
    std::function<void(std::string_view item_id)> menu_item;
    // A watcher has taken the item (true) or no watcher holds it any more (false).
    std::function<void(bool registered)> registered;
  };

  // Nullptr when the session has no bus: then no watcher can exist either. A bus is never started
  // for the item (GDBus would launch one tied to the X display).
  static std::unique_ptr<StatusNotifierItem> create(std::string id, std::string title, const Icon& icon,
                                                    std::vector<MenuEntry> menu, Callbacks callbacks);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // The title and the tooltip hosts show; hosts are told at once.
  void set_tooltip(const std::string& text);
  // A new image (copied), and whether the item asks for attention (the NeedsAttention status);
  // hosts are told at once.
  void set_icon(const Icon& icon, bool needs_attention);
  bool registered() const;

  struct Impl;

 private:
  explicit StatusNotifierItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace zarn
