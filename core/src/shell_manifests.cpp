#include <string>
#include <string_view>
#include <vector>

#include "zarn/permissions.hpp"

namespace zarn {
namespace {

// One facility's catalogue: an "allow-<command>" permission per command, and a default set holding
// the commands the shell considers safe for every page.
struct FacilityCommands {
  std::string_view key;
  std::vector<std::string_view> default_commands;
  // Commands the facility offers that its default set leaves out.
  std::vector<std::string_view> extra_commands;
};

std::string permission_id(std::string_view command) {
  std::string id = "allow-";
  for (const char c : command) {
    id += c == '_' ? '-' : c;
  }
  return id;
}

Manifest facility_manifest(const FacilityCommands& facility) {
  Manifest manifest;
  manifest.key = std::string(facility.key);
  PermissionSet defaults{"default", {}};
  auto add = [&](std::string_view command) {
    const std::string name = std::string(facility.key) + ":" + std::string(command);
    manifest.permissions.push_back(
        Permission{permission_id(command), {name}, {}, "Allows the " + name + " command."});
  };
  for (const std::string_view command : facility.default_commands) {
    add(command);
    defaults.permissions.push_back(permission_id(command));
  }
  for (const std::string_view command : facility.extra_commands) {
    add(command);
  }
  if (!defaults.permissions.empty()) {
    manifest.sets.push_back(std::move(defaults));
  }
  return manifest;
}

const std::vector<FacilityCommands>& facilities() {
  static const std::vector<FacilityCommands> kFacilities = {
      {"app",
       {"version", "name", "shell_version", "identifier", "bundle_type", "supports_multiple_windows",
        "register_listener", "remove_listener"},
       {"show", "hide", "set_theme"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}, {}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"menu",
       {"new", "append", "prepend", "insert", "remove", "remove_at", "get", "items", "popup", "text",
        "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_icon", "set_accelerator",
        "set_as_app_menu", "set_as_window_menu", "set_as_help_menu", "set_as_window_list_menu",
        "create_default"},
       {}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_template_flag",
        "set_menu", "set_tooltip", "set_title", "set_visible", "set_temp_dir_path",
        "set_show_menu_on_left_click"},
       {}},
      {"webview",
       {"list", "position", "size", "toggle_devtools"},
       {"create", "close", "set_position", "set_size", "set_focus", "reparent", "print", "set_zoom"}},
      {"window",
       {"list", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
        "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
        "theme", "is_always_on_top", "activity_name", "scene_identifier", "toggle_maximize"},
       {"set_always_on_top", "set_focus", "show", "unminimize", "hide", "close", "destroy", "minimize",
        "maximize", "unmaximize", "center", "set_title", "set_size", "set_position", "set_fullscreen",
        "set_decorations", "set_resizable", "set_enabled", "start_dragging", "request_user_attention"}},
  };
  return kFacilities;
}

}  // namespace

std::vector<Manifest> shell_manifests() {
  std::vector<Manifest> manifests;
  // The core's aggregate default set: every facility's default set, and nothing else.
  Manifest core;
  core.key = "core";
  PermissionSet aggregate{"default", {}};
  for (const FacilityCommands& facility : facilities()) {
    aggregate.permissions.push_back(std::string(facility.key) + ":default");
  }
  core.sets.push_back(std::move(aggregate));
  manifests.push_back(std::move(core));

  for (const FacilityCommands& facility : facilities()) {
    manifests.push_back(facility_manifest(facility));
  }

  // The opener opens URLs and paths with the system's handlers. Its catalogue is offered, but no
  // capability of this system grants it.
  manifests.push_back(facility_manifest(
      {"opener", {"open_url", "reveal_item_in_dir"},
       {"open_path"}}));
  return manifests;
}

}  // namespace zarn
