#pragma once

// When the WebView2 runtime raises WebResourceRequested, as WebView2.idl (1.0.4314.35) documents it,
// written from those comments and never from the host's code, so that the doubles and the stand-in
// runtime hand the host only what a real runtime would:
//  - "This event is by default raised for file, http, and https URI schemes. This is also raised for
//    registered custom URI schemes." The host registers none.
//  - "At least one filter must be added for the event to run."
//  - "A web resource request with a resource context that matches this filter's resource context and a
//    URI that matches this filter's URI wildcard string will be raised".
//  - "a `*` matches zero or more characters and a `?` matches exactly one character. These wildcard
//    characters can be escaped using a backslash"; "The matching occurs over the URI as a whole string";
//    "compared to the URI after the URI has been normalized, any URI fragment has been removed".
//  - "Specifying a `nullptr` for the uri is equivalent to an empty string which matches no URIs."

#include <windows.h>

#include <WebView2.h>

#include <string>
#include <string_view>
#include <vector>

namespace runtime_rules {

struct Filter {
  std::string uri;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
};

// The address as filters see it: scheme and host in lower case, an http(s) default port dropped, an
// empty path as "/", no fragment. ASCII hosts only (no punycode conversion).
std::string normalized(std::string_view uri);

// Whether the glob filter matches the whole (already normalized) address.
bool wildcard_matches(std::string_view filter, std::string_view uri);

// Whether the runtime raises WebResourceRequested for a request of this address and context, given
// the filters added so far.
bool raises(const std::vector<Filter>& filters, std::string_view uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);

}  // namespace runtime_rules
