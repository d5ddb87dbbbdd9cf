#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>

#include "browser_host/scheme_request.hpp"

namespace browser_host {

// Reads the body of a scheme request in a short-lived copy of this process and hands it to done on
// the main thread. WebKit's own reader dereferences a null blob registry in the UI process when a page
// sends a Blob, File or FormData with a file as the body, and a crash there would end the client, so
// only the copy ever runs it: a copy that crashes, hangs or fails yields nothing. Main thread only.
void read_body_apart(WebKitURISchemeRequest* request, std::size_t limit, BodyRead done);

}  // namespace browser_host
