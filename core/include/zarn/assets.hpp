#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zarn {

// One packaged file: its key ("/index.html") and its bytes as one Brotli stream.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

struct InlineScriptHashes {
  std::string_view page_key;
  std::span<const std::string_view> hashes;
};

// A small value referring to static data generated at build time; copying it copies references.
struct AssetTable {
  // Constant-time lookup generated together with the data; nullptr for an absent key.
  const AssetEntry* (*find)(std::string_view key) = nullptr;
  std::span<const std::string_view> script_hashes;  // "'sha256-...'" per packaged .js file
  std::span<const InlineScriptHashes> inline_script_hashes;
};

enum class CspHashKind { Script, Style };

struct CspHash {
  CspHashKind kind;
  std::string_view value;
};

// What the shell's asset resolver serves under the application's own origin.
class Assets {
 public:
  virtual ~Assets() = default;
  // Decompressed bytes of the entry, decoded anew on every call; nothing for an absent key.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // The package's script hashes followed by the inline script hashes of that page.
  virtual std::vector<CspHash> script_hashes(std::string_view html_key) const = 0;
};

class EmbeddedAssets final : public Assets {
 public:
  explicit EmbeddedAssets(AssetTable table) : m_table(table) {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::vector<CspHash> script_hashes(std::string_view html_key) const override;

 private:
  AssetTable m_table;
};

}  // namespace zarn
