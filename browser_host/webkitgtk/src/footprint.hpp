#pragma once

#include <webkit2/webkit2.h>

namespace browser_host {

// The client stays resident all day on every desktop, and its page is static text and a list: these
// engine settings keep what that costs down without slowing the page or its alert detection.
void apply_footprint_settings(WebKitSettings* settings);

// Which process a memory-pressure setting is for.
enum class EngineProcess { Web, Network };

// When the engine's process starts releasing caches and collecting garbage, for one long-lived page
// of text that sits hidden most of the day; never a kill. Owned by the caller
// (webkit_memory_pressure_settings_free).
WebKitMemoryPressureSettings* memory_pressure_settings(EngineProcess process);

}  // namespace browser_host
