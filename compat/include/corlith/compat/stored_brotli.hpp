#pragma once

// Brotli streams (RFC 7932) made only of uncompressed meta-blocks: what the asset packer writes for
// targets that have no Brotli library. Any Brotli decoder reads these streams; this one reads nothing
// else and says so rather than guess.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corlith::compat {

// The stream that holds data in uncompressed meta-blocks (a 16-bit window, blocks of at most 64 KiB).
std::vector<std::uint8_t> brotli_store(std::span<const std::uint8_t> data);

struct StoredBrotliResult {
  enum class Status { Done, NeedsMoreInput, Unsupported };
  Status status = Status::Unsupported;
  std::vector<std::uint8_t> data;  // when Done
  std::size_t consumed = 0;        // when Done: the stream's length in bytes
};

// Decodes the stream at the start of input. A compressed or metadata meta-block, a large window or
// non-zero padding is Unsupported; a stream cut short needs more input.
StoredBrotliResult brotli_decode_stored(std::span<const std::uint8_t> input);

}  // namespace corlith::compat
