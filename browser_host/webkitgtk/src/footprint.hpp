#pragma once

#include <webkit2/webkit2.h>

namespace browser_host {

// The client stays resident all day on every desktop, and its page is static text and a list: these
// engine settings keep what that costs down without slowing the page or its alert detection.
void apply_footprint_settings(WebKitSettings* settings);

}  // namespace browser_host
