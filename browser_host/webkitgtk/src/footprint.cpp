#include "footprint.hpp"

namespace browser_host {

void apply_footprint_settings(WebKitSettings* settings) {
  // Compositing on the GPU (software GL where there is none) costs the web process tens of MiB of
  // buffers and GL state that a page of text and a list never needs: about a third of the summed PSS
  // here. The cache model and the page cache were tried too and made no measurable difference.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

WebKitMemoryPressureSettings* memory_pressure_settings(EngineProcess process) {
  // The engine's defaults measure a process against the machine's whole memory, which a page like
  // this one never nears, so its caches and script heap only grow while it sits hidden (bench_hidden:
  // the web process from 46 to 80 MiB PSS in seven hidden minutes, the network process about 25).
  // Release starts at half the limit and turns strict at three quarters, well before either doubles.
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, process == EngineProcess::Web ? 128 : 64);
  // The engine refuses a conservative threshold at or above the strict one, whose default is one
  // half, so the strict one moves first.
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  return settings;
}

}  // namespace browser_host
