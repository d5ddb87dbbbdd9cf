#pragma once

#include "zarn/assets.hpp"
#include "zarn/http.hpp"

namespace zarn {

// Serves the application's own origin: "/" is "/index.html", content type by extension, 404 for
// absent keys. Nothing of the request is ever echoed into an answer: a page of this origin is trusted
// with every command, so its text must be ours alone. The request body is never looked at.
HttpResponse serve_asset(const Assets& assets, const HttpRequest& request);

}  // namespace zarn
