#pragma once

// Pure pieces of the main window's navigation hook: which path a URL names, whether it is the client
// page file, and the frame document, whole or as a script that turns the current document into it.

#include <string>
#include <string_view>

namespace vigilo {

// The path of a URL: after the host, up to any "?" or "#". For a URL without a host (about:, data:)
// everything after the scheme's colon, up to any "?" or "#".
std::string_view navigation_path(std::string_view url);

// Whether the URL's path names the client page file ("tessaly.html", case-sensitive).
bool targets_client_page_file(std::string_view url);

// One statement that replaces the current document with a full-window frame on start_address.
std::string frame_replacement_script(std::string_view start_address);

// The same full-window frame on start_address as a whole document of its own, for loading as the
// top level.
std::string frame_document(std::string_view start_address);

// Whether top_url is the engine's empty document (or none yet committed).
bool is_empty_document(std::string_view top_url);

// Whether the frame replacement may run in the top-level document at top_url: only in the empty
// document or a page of the start address's origin. Inside another site's page our frame would sit
// in a document whose script keeps running around it.
bool frame_replacement_allowed(std::string_view top_url, std::string_view start_address);

}  // namespace vigilo
