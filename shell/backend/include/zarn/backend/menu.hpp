#pragma once

// What a tray icon needs to know of menus: menus are plain descriptions until a tray icon turns them
// into a menu of its toolkit.

#include <optional>
#include <string>
#include <vector>

#include "zarn/app.hpp"

namespace zarn {

struct MenuItem::Impl {
  std::string id;
  std::string text;
  Enabled enabled = Enabled::Yes;
  std::optional<std::string> accelerator;
};

struct Menu::Impl {
  std::vector<MenuItem> items;
};

}  // namespace zarn
