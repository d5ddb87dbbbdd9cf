// The asset table answers any path a page asks for under the application's own origin. Input: a
// request path. Beyond not crashing: only the packaged keys, exactly, find bytes; the resolver
// answers with one of its own statuses, and a 200 carries exactly the bytes of a packaged file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "vigilo/config.hpp"
#include "zarn/asset_scheme.hpp"
#include "zarn/assets.hpp"
#include "zarn/http.hpp"

namespace {

const zarn::EmbeddedAssets& assets() {
  static const zarn::EmbeddedAssets packaged(vigilo::packaged_assets());
  return packaged;
}

// The files of src/, as the packer keys them.
constexpr std::string_view kPackagedKeys[] = {"/index.html", "/inject.js", "/not-connected.html",
                                               "/not-connected.js"};

bool is_packaged_key(std::string_view key) {
  for (const auto packaged : kPackagedKeys) {
    if (key == packaged) return true;
  }
  return false;
}

bool is_packaged_file(const std::vector<std::uint8_t>& body) {
  for (const auto packaged : kPackagedKeys) {
    if (body == assets().get(packaged)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const auto bytes = assets().get(path);
  FUZZ_CHECK(bytes.has_value() == is_packaged_key(path));
  if (bytes) {
    FUZZ_CHECK(!bytes->empty());
  }

  for (const std::string_view method : {"GET", "HEAD"}) {
    zarn::HttpRequest request;
    request.method = std::string(method);
    request.url = std::string(zarn::kLocalOrigin) + path;
    const zarn::HttpResponse response = zarn::serve_asset(assets(), request);
    FUZZ_CHECK(response.status == 200 || response.status == 400 || response.status == 404);
    if (response.status == 200 && method == "GET") {
      FUZZ_CHECK(is_packaged_file(response.body));
    }
    if (method == "HEAD") {
      FUZZ_CHECK(response.status != 200 || response.body.empty());
    }
  }
  return 0;
}
