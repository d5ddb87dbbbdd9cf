#include "footprint.hpp"

namespace browser_host {

void apply_footprint_settings(WebKitSettings* settings) {
  // Compositing on the GPU (software GL where there is none) costs the web process tens of MiB of
  // buffers and GL state that a page of text and a list never needs: about a third of the summed PSS
  // here. The cache model and the page cache were tried too and made no measurable difference.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace browser_host
