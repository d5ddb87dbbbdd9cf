#include <windows.h>

#include <wincrypt.h>

#include <cctype>

#include "host.hpp"
#include "zarn/url.hpp"

namespace browser_host::webview2 {
namespace {

// The certificate itself (its DER bytes) from PEM text, with or without the BEGIN/END lines; nothing
// when the text is not a certificate's encoding.
std::vector<BYTE> der_bytes(std::string_view pem) {
  DWORD size = 0;
  if (pem.empty() || !CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64_ANY,
                                           nullptr, &size, nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64_ANY, der.data(), &size,
                            nullptr, nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

bool same_host(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

bool certificate_trusted(std::string_view request_uri, std::string_view pem,
                         const std::vector<zarn::TrustedCertificate>& trusted) {
  auto url = zarn::Url::parse(request_uri);
  if (!url || url->scheme() != "https") return false;
  const std::vector<BYTE> presented = der_bytes(pem);
  if (presented.empty()) return false;
  for (const auto& certificate : trusted) {
    if (same_host(url->host(), certificate.host) && der_bytes(certificate.pem) == presented) return true;
  }
  return false;
}

}  // namespace browser_host::webview2
