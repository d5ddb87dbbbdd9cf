#pragma once

// The part of Brotli's decoder interface that the portable core uses, over the stored-stream decoder:
// for targets with no Brotli library, whose packaged files the packer writes as stored streams.

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "corlith/compat/stored_brotli.hpp"

enum BrotliDecoderResult {
  BROTLI_DECODER_RESULT_ERROR = 0,
  BROTLI_DECODER_RESULT_SUCCESS = 1,
  BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT = 2,
  BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT = 3
};

struct BrotliDecoderState {
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> output;
  std::size_t delivered = 0;
  bool done = false;
  bool failed = false;
};

inline BrotliDecoderState* BrotliDecoderCreateInstance(void*, void*, void*) {
  return new (std::nothrow) BrotliDecoderState;
}

inline void BrotliDecoderDestroyInstance(BrotliDecoderState* state) { delete state; }

inline BrotliDecoderResult BrotliDecoderDecompressStream(BrotliDecoderState* state, std::size_t* available_in,
                                                         const std::uint8_t** next_in, std::size_t* available_out,
                                                         std::uint8_t** next_out, std::size_t* total_out) {
  using Status = corlith::compat::StoredBrotliResult::Status;
  if (state->failed) return BROTLI_DECODER_RESULT_ERROR;
  if (!state->done) {
    const std::size_t before = state->input.size();
    state->input.insert(state->input.end(), *next_in, *next_in + *available_in);
    auto decoded = corlith::compat::brotli_decode_stored(state->input);
    if (decoded.status == Status::Unsupported) {
      state->failed = true;
      return BROTLI_DECODER_RESULT_ERROR;
    }
    if (decoded.status == Status::NeedsMoreInput) {
      *next_in += *available_in;
      *available_in = 0;
      return BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    }
    // Bytes after the end of the stream stay with the caller.
    const std::size_t used = decoded.consumed - before;
    *next_in += used;
    *available_in -= used;
    state->input.clear();
    state->output = std::move(decoded.data);
    state->done = true;
  }
  std::size_t count = state->output.size() - state->delivered;
  if (count > *available_out) count = *available_out;
  for (std::size_t i = 0; i < count; ++i) (*next_out)[i] = state->output[state->delivered + i];
  *next_out += count;
  *available_out -= count;
  state->delivered += count;
  if (total_out) *total_out = state->delivered;
  return state->delivered < state->output.size() ? BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT
                                                  : BROTLI_DECODER_RESULT_SUCCESS;
}
