#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "zarn/assets.hpp"

namespace fixture {
zarn::AssetTable assets();
std::string_view bytes_text();
std::string_view empty_text();
}  // namespace fixture

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::string hash_of(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char encoded[64];
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

TEST(PackAssets, PacksEveryFileUnderItsSlashedPath) {
  const zarn::EmbeddedAssets assets(fixture::assets());
  const fs::path root = PACK_FIXTURE_DIR;
  struct Case {
    const char* key;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/a.js", read_file(root / "a.js")},
      {"/b.js", read_file(root / "b.js")},
      {"/empty.txt", ""},
      {"/bytes.bin", read_file(root / "bytes.bin")},
      {"/sub/dir/page.html", "<a href=\"https://fixture.example:8443/x\">fixture.example:8443</a> @OTHER@\n"},
  };
  for (const auto& c : cases) {
    const auto bytes = assets.get(c.key);
    ASSERT_TRUE(bytes.has_value()) << c.key;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.expected) << c.key;
  }
  EXPECT_NE(read_file(root / "b.js").find("@ALERT_SERVER@"), std::string::npos);
  EXPECT_EQ(read_file(root / "bytes.bin").size(), 768u);
  for (const char* absent : {"/c.js", "/A.js", "a.js", "/sub/dir", "/sub/page.html", "/dir/page.html", "/", ""}) {
    EXPECT_FALSE(assets.get(absent).has_value()) << absent;
  }
}

TEST(PackAssets, HashesEveryScriptInKeyOrderAndNoInlineScripts) {
  const zarn::AssetTable table = fixture::assets();
  const fs::path root = PACK_FIXTURE_DIR;
  ASSERT_EQ(table.script_hashes.size(), 2u);
  EXPECT_EQ(table.script_hashes[0], hash_of(read_file(root / "a.js")));
  EXPECT_EQ(table.script_hashes[1], hash_of(read_file(root / "b.js")));
  EXPECT_TRUE(table.inline_script_hashes.empty());
}

TEST(PackAssets, TextModeKeepsEveryByte) {
  EXPECT_EQ(fixture::bytes_text(), read_file(fs::path(PACK_FIXTURE_DIR) / "bytes.bin"));
  EXPECT_TRUE(fixture::empty_text().empty());
}

}  // namespace
