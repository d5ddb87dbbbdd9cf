#include "zarn/assets.hpp"

#include <brotli/decode.h>

namespace zarn {
namespace {

// One owner for the decoder state.
class BrotliDecoder {
 public:
  BrotliDecoder() : m_state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  BrotliDecoder(const BrotliDecoder&) = delete;
  BrotliDecoder& operator=(const BrotliDecoder&) = delete;
  ~BrotliDecoder() {
    if (m_state != nullptr) {
      BrotliDecoderDestroyInstance(m_state);
    }
  }
  BrotliDecoderState* get() const { return m_state; }

 private:
  BrotliDecoderState* m_state;
};

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoder decoder;
  if (decoder.get() == nullptr) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> output;
  constexpr std::size_t kChunk = 16 * 1024;
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  for (;;) {
    const std::size_t used = output.size();
    output.resize(used + kChunk);
    std::uint8_t* next_out = output.data() + used;
    std::size_t available_out = kChunk;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    output.resize(used + kChunk - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the table is not what the packer wrote.
      if (available_in != 0) {
        return std::nullopt;
      }
      return output;
    }
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  if (m_table.find == nullptr) {
    return std::nullopt;
  }
  const AssetEntry* entry = m_table.find(key);
  if (entry == nullptr) {
    return std::nullopt;
  }
  return decompress(entry->brotli);
}

std::vector<CspHash> EmbeddedAssets::script_hashes(std::string_view html_key) const {
  std::vector<CspHash> hashes;
  for (const std::string_view hash : m_table.script_hashes) {
    hashes.push_back(CspHash{CspHashKind::Script, hash});
  }
  for (const InlineScriptHashes& page : m_table.inline_script_hashes) {
    if (page.page_key == html_key) {
      for (const std::string_view hash : page.hashes) {
        hashes.push_back(CspHash{CspHashKind::Script, hash});
      }
    }
  }
  return hashes;
}

}  // namespace zarn
