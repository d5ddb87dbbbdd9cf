#include "corlith/compat/stored_brotli.hpp"

#include <algorithm>

namespace corlith::compat {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (m_used == 0) m_out.push_back(0);
      if ((value >> i) & 1u) m_out.back() = static_cast<std::uint8_t>(m_out.back() | (1u << m_used));
      m_used = (m_used + 1) % 8;
    }
  }
  // Pads with zero bits to the next byte boundary.
  void align() { m_used = 0; }
  std::vector<std::uint8_t>& bytes() { return m_out; }

 private:
  std::vector<std::uint8_t> m_out;
  int m_used = 0;
};

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> input) : m_in(input) {}
  // False when the input ends first.
  bool bits(int count, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (m_byte >= m_in.size()) return false;
      value |= static_cast<std::uint32_t>((m_in[m_byte] >> m_bit) & 1u) << i;
      if (++m_bit == 8) {
        m_bit = 0;
        ++m_byte;
      }
    }
    return true;
  }
  // The padding up to the next byte boundary must be zero.
  bool align_zero(bool& zero) {
    std::uint32_t pad = 0;
    const int count = m_bit == 0 ? 0 : 8 - m_bit;
    if (!bits(count, pad)) return false;
    zero = pad == 0;
    return true;
  }
  std::size_t byte() const { return m_byte; }
  void skip_bytes(std::size_t count) { m_byte += count; }
  std::size_t remaining() const { return m_in.size() - m_byte; }

 private:
  std::span<const std::uint8_t> m_in;
  std::size_t m_byte = 0;
  int m_bit = 0;
};

}  // namespace

std::vector<std::uint8_t> brotli_store(std::span<const std::uint8_t> data) {
  BitWriter out;
  out.bits(0, 1);  // WBITS: a 16-bit window
  for (std::size_t offset = 0; offset < data.size(); offset += kBlock) {
    const std::size_t length = std::min(kBlock, data.size() - offset);
    out.bits(0, 1);                                          // ISLAST
    out.bits(0, 2);                                          // MNIBBLES: four nibbles
    out.bits(static_cast<std::uint32_t>(length - 1), 16);   // MLEN - 1
    out.bits(1, 1);                                          // ISUNCOMPRESSED
    out.align();
    out.bytes().insert(out.bytes().end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                       data.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  out.bits(1, 1);  // ISLAST
  out.bits(1, 1);  // ISLASTEMPTY
  return std::move(out.bytes());
}

StoredBrotliResult brotli_decode_stored(std::span<const std::uint8_t> input) {
  using Status = StoredBrotliResult::Status;
  StoredBrotliResult result;
  BitReader in(input);
  const auto more = [&] { return StoredBrotliResult{Status::NeedsMoreInput, {}, 0}; };
  const auto unsupported = [&] { return StoredBrotliResult{Status::Unsupported, {}, 0}; };

  std::uint32_t value = 0;
  if (!in.bits(1, value)) return more();
  if (value != 0) {
    // Any other window size is fine for stored data; only the large-window extension is not Brotli.
    if (!in.bits(3, value)) return more();
    if (value == 0) {
      if (!in.bits(3, value)) return more();
      if (value == 1) return unsupported();
    }
  }
  for (;;) {
    std::uint32_t is_last = 0;
    if (!in.bits(1, is_last)) return more();
    if (is_last) {
      std::uint32_t is_last_empty = 0;
      if (!in.bits(1, is_last_empty)) return more();
      if (!is_last_empty) return unsupported();
      bool zero = false;
      if (!in.align_zero(zero)) return more();
      if (!zero) return unsupported();
      result.status = Status::Done;
      result.consumed = in.byte();
      return result;
    }
    std::uint32_t nibbles_code = 0;
    if (!in.bits(2, nibbles_code)) return more();
    if (nibbles_code == 3) return unsupported();  // metadata
    const int nibbles = static_cast<int>(nibbles_code) + 4;
    std::uint32_t length_minus_one = 0;
    if (!in.bits(nibbles * 4, length_minus_one)) return more();
    // A final nibble of zero is not the shortest form, which the format forbids.
    if (nibbles > 4 && (length_minus_one >> ((nibbles - 1) * 4)) == 0) return unsupported();
    std::uint32_t uncompressed = 0;
    if (!in.bits(1, uncompressed)) return more();
    if (!uncompressed) return unsupported();
    bool zero = false;
    if (!in.align_zero(zero)) return more();
    if (!zero) return unsupported();
    const std::size_t length = std::size_t{length_minus_one} + 1;
    if (in.remaining() < length) return more();
    const auto first = input.begin() + static_cast<std::ptrdiff_t>(in.byte());
    result.data.insert(result.data.end(), first, first + static_cast<std::ptrdiff_t>(length));
    in.skip_bytes(length);
  }
}

}  // namespace corlith::compat
