#pragma once

// The application's identity and build-time settings, and the application context built from them.
// Every value here is compiled in, except the alert server, which an administrator may set at install
// time (vigilo/alert_server.hpp); nothing is read from the command line or the environment.

#include <functional>
#include <string>
#include <string_view>

#include "zarn/assets.hpp"
#include "zarn/context.hpp"
#include "zarn/http.hpp"
#include "zarn/permissions.hpp"
#include "zarn/result.hpp"

namespace vigilo {

inline constexpr std::string_view kProductName = "Corlith Tessaly Web Client";
// The project version of the build (CMake's project()), so the program and its package agree.
inline constexpr std::string_view kVersion = VIGILO_VERSION;
inline constexpr std::string_view kIdentifier = "org.corlith.vigilo";
inline constexpr std::string_view kPackageDescription = "Tessaly Web Client";
inline constexpr std::string_view kPackageName = "Corlith_Tessaly_WebClient";
// The Windows app identity the window takes; the installer gives the Start-menu shortcut the same.
inline constexpr std::string_view kAppUserModelId = VIGILO_APP_USER_MODEL_ID;
inline constexpr std::string_view kAuthors = "Corlith Client Team <client-team@corlith.example>";

// The alert server this run watches: host, optionally ":port". The build's own until
// select_alert_server_or_exit has settled it.
std::string_view alert_server();
// "https://<alert server>/ha": where the main window starts.
std::string start_address();
// "https://<alert server>/PinPoint/tessaly.html": the client page file, framed by the entry page.
std::string client_page_address();
// "https://<alert server>/*": the pages that may call commands besides the application's own.
std::string remote_origin_pattern();

// The page monitor, byte for byte the packaged inject.js.
std::string_view page_monitor_script();
// The packaged front-end files.
zarn::AssetTable packaged_assets();
// 32 x 32 RGBA pixels of icons/32x32.png, decoded when the program was built.
zarn::Icon default_window_icon();
// The tray icon while alerts cannot reach this computer: the same artwork greyed out, with a
// no-entry badge; drawn when the program was built.
zarn::Icon not_watching_icon();

zarn::Manifest app_manifest();
zarn::Capability capability();
zarn::Config config();
zarn::PackageInfo package_info();

// Builds the application context from the compiled-in data. pages says where this platform's pages
// reach the shell's own schemes (zarn::page_addresses() in the program): the bridge script calls its
// base, and the permission check treats its local origin as the application's own.
zarn::Result<zarn::Context> generate_context(zarn::AssetTable assets, const zarn::PageAddresses& pages);

// Builds the context on a dedicated thread with an 8 MiB stack and waits for it. A failure is fatal:
// one line on standard error and exit code 101.
zarn::Context create_context_or_exit(zarn::AssetTable assets, const zarn::PageAddresses& pages);

namespace detail {
// The thread machinery of create_context_or_exit, for any builder.
zarn::Context run_on_context_thread_or_exit(std::function<zarn::Result<zarn::Context>()> build);
}  // namespace detail

}  // namespace vigilo
