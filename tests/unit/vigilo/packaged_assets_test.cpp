#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "vigilo/config.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kFrontend = fs::path(CORLITH_SOURCE_DIR) / "src";

std::string read_file(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string sha256_base64(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char encoded[64];
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

// What the entry page must be, with the configured alert server.
std::string expected_index_html() {
  return std::string("<!DOCTYPE html>\n"
                     "<html lang=\"en\">\n"
                     "<head>\n"
                     "<meta charset=\"UTF-8\">\n"
                     "<title>Corlith Tessaly</title>\n"
                     "<style>\n"
                     "* { margin: 0; padding: 0; box-sizing: border-box; }\n"
                     "html, body { height: 100%; overflow: hidden; }\n"
                     "iframe { width: 100%; height: 100%; border: none; }\n"
                     "</style>\n"
                     "</head>\n"
                     "<body>\n"
                     "<iframe id=\"alert-frame\" src=\"https://") +
         CORLITH_ALERT_SERVER +
         "/PinPoint/tessaly.html\"></iframe>\n"
         "</body>\n"
         "</html>\n";
}

TEST(PackagedAssets, GetReturnsEveryFileOfTheFrontEndExactly) {
  const zarn::EmbeddedAssets assets(vigilo::packaged_assets());
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kFrontend)) {
    if (!entry.is_regular_file()) {
      continue;
    }
    ++files;
    const std::string key = "/" + entry.path().lexically_relative(kFrontend).generic_string();
    const auto bytes = assets.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    if (key == "/index.html") {
      EXPECT_EQ(text(*bytes), expected_index_html());
    } else {
      EXPECT_EQ(text(*bytes), read_file(entry.path())) << key;
    }
  }
  EXPECT_GE(files, 2);
}

TEST(PackagedAssets, EntryPageNamesTheConfiguredClientPage) {
  const zarn::EmbeddedAssets assets(vigilo::packaged_assets());
  const std::string page = text(assets.get("/index.html").value());
  EXPECT_NE(page.find("src=\"" + vigilo::client_page_address() + "\""), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find('@'), std::string::npos);
}

TEST(PackagedAssets, OtherKeysYieldNothing) {
  const zarn::EmbeddedAssets assets(vigilo::packaged_assets());
  for (const char* key : {"index.html", "inject.js", "/Index.html", "/INJECT.JS", "/index.htm", "/index.html/",
                          "//index.html", "/", "", "/missing.js", "/index.html ", "/inject.js?x"}) {
    EXPECT_FALSE(assets.get(key).has_value()) << key;
  }
}

TEST(PackagedAssets, ScriptHashIsTheDigestOfTheScript) {
  const zarn::EmbeddedAssets assets(vigilo::packaged_assets());
  const auto hashes = assets.script_hashes("/index.html");
  std::vector<std::string> expected;
  for (const char* key : {"/inject.js", "/not-connected.js"}) {
    const auto script = assets.get(key);
    ASSERT_TRUE(script.has_value()) << key;
    expected.push_back("'sha256-" + sha256_base64(text(*script)) + "'");
  }
  std::vector<std::string> found;
  for (const auto& hash : hashes) {
    EXPECT_EQ(hash.kind, zarn::CspHashKind::Script);
    found.emplace_back(hash.value);
  }
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(vigilo::packaged_assets().inline_script_hashes.empty());
}

TEST(PackagedAssets, PageMonitorIsTheScriptFileByteForByte) {
  EXPECT_EQ(vigilo::page_monitor_script(), read_file(kFrontend / "inject.js"));
}

}  // namespace
