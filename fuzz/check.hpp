#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property is a finding like a crash: abort, so libFuzzer saves the input that shows it.
#define FUZZ_CHECK(condition)                                                                    \
  do {                                                                                           \
    if (!(condition)) {                                                                          \
      std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                              \
    }                                                                                            \
  } while (false)
