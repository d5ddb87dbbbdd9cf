#pragma once

namespace vigilo {

// What the platform's process needs before the application runs; one definition per platform.
void prepare_process();

}  // namespace vigilo
