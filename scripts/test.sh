#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the whole suite in the ci preset, the
# unit tests and the whole program again under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer (the program through the end-to-end suite), every fuzz target for a bounded time,
# and the Windows cross-build with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# The Debian package is built and checked with lintian too, so this command runs all that CI runs.
export CORLITH_PACKAGE_TEST=1

scripts/install-deps.sh test
scripts/install-deps.sh windows
(cd tests/monitor && npm ci --no-audit --no-fund --loglevel=error)

cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j 1

# The unit tests run from the sanitized program's tree, which builds the libraries once for both.
# The asan preset, whose build keeps UBSan's vptr check, stays for developers: the program's tree
# cannot have that check, since the engine's script library is built without RTTI.
cmake --preset asan-program
cmake --build --preset asan-program -j "$jobs"
ctest --preset asan-program -j 1

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j 1

# The Windows cross-build and its tests under Wine.
cmake --preset windows
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j 1
