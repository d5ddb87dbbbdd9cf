#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <string>
#include <thread>

#include "zarn/assets.hpp"

namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_EQ(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                  reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()),
            BROTLI_TRUE);
  out.resize(size);
  return out;
}

// A table like the generated one, built by hand: one page, one script, a large file that needs more
// than one output chunk, and a corrupt stream.
struct Fixture {
  Fixture() {
    big.assign(100000, 'x');
    for (std::size_t i = 0; i < big.size(); i += 7) {
      big[i] = static_cast<char>('a' + i % 26);
    }
    page = compress("<p>page</p>");
    script = compress("console.log(1);");
    large = compress(big);
    corrupt = compress("console.log(2);");
    corrupt.resize(corrupt.size() / 2);
    entries = {{"/index.html", page}, {"/app.js", script}, {"/big.txt", large}, {"/broken.js", corrupt}};
    self() = this;
  }
  static Fixture*& self() {
    static Fixture* current = nullptr;
    return current;
  }
  static const zarn::AssetEntry* find(std::string_view key) {
    for (const auto& entry : self()->entries) {
      if (entry.key == key) {
        return &entry;
      }
    }
    return nullptr;
  }
  zarn::AssetTable table() {
    return zarn::AssetTable{&Fixture::find, script_hashes, inline_hashes};
  }

  std::string big;
  std::vector<std::uint8_t> page, script, large, corrupt;
  std::vector<zarn::AssetEntry> entries;
  std::vector<std::string_view> script_hashes = {"'sha256-one'", "'sha256-two'"};
  std::vector<std::string_view> page_inline = {"'sha256-inline'"};
  std::vector<zarn::InlineScriptHashes> inline_hashes = {{"/index.html", page_inline}};
};

std::string text(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

TEST(EmbeddedAssets, DecodesEachEntryAnew) {
  Fixture fixture;
  const zarn::EmbeddedAssets assets(fixture.table());
  EXPECT_EQ(text(assets.get("/index.html")), "<p>page</p>");
  EXPECT_EQ(text(assets.get("/index.html")), "<p>page</p>");
  EXPECT_EQ(text(assets.get("/app.js")), "console.log(1);");
  EXPECT_EQ(text(assets.get("/big.txt")), fixture.big);
  EXPECT_FALSE(assets.get("/missing").has_value());
  EXPECT_FALSE(assets.get("/broken.js").has_value());
  EXPECT_FALSE(zarn::EmbeddedAssets(zarn::AssetTable{}).get("/index.html").has_value());
}

TEST(EmbeddedAssets, ConcurrentLookupsEachGetTheirOwnBuffer) {
  Fixture fixture;
  const zarn::EmbeddedAssets assets(fixture.table());
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        good[static_cast<std::size_t>(t)] += text(assets.get("/big.txt")) == fixture.big ? 1 : 0;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(good, std::vector<int>(4, 20));
}

TEST(EmbeddedAssets, ScriptHashesListThePackageThenThePagesInlineHashes) {
  Fixture fixture;
  const zarn::EmbeddedAssets assets(fixture.table());
  auto values = [](const std::vector<zarn::CspHash>& hashes) {
    std::vector<std::string> out;
    for (const auto& hash : hashes) {
      EXPECT_EQ(hash.kind, zarn::CspHashKind::Script);
      out.emplace_back(hash.value);
    }
    return out;
  };
  EXPECT_EQ(values(assets.script_hashes("/index.html")),
            (std::vector<std::string>{"'sha256-one'", "'sha256-two'", "'sha256-inline'"}));
  EXPECT_EQ(values(assets.script_hashes("/other.html")), (std::vector<std::string>{"'sha256-one'", "'sha256-two'"}));
}

}  // namespace
