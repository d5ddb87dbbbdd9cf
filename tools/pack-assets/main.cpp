// Build-time packer for the front-end directory. Two modes:
//
//   pack-assets assets --root <dir> --out <file.cpp> --namespace <ns> --function <name>
//                      [--define KEY=VALUE]... [--compression best|none]
//     Packs every file under <dir> into a generated asset table: one Brotli stream per file, keyed by
//     its path with a leading slash, the script hash list of the .js files and an empty inline hash
//     table. In .html files "@KEY@" is replaced by VALUE first, so build-time addresses reach the page.
//     "--compression none" writes the streams as stored (uncompressed) meta-blocks, for targets whose
//     decoder reads only those.
//
//   pack-assets text --in <file> --out <file.cpp> --namespace <ns> --function <name>
//     Emits the exact bytes of one file as a std::string_view constant.
//
// Everything generated is constant data, so the program pays nothing for it at start-up.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "corlith/compat/stored_brotli.hpp"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Options {
  std::string mode;
  fs::path root;
  fs::path in;
  fs::path out;
  std::string name_space;
  std::string function;
  std::vector<std::pair<std::string, std::string>> defines;
  bool compress = true;
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

Options parse_options(int argc, char** argv) {
  if (argc < 2) {
    fail("usage: pack-assets assets|text [options]");
  }
  Options options;
  options.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) {
      fail("missing value for " + std::string(flag));
    }
    const std::string value = argv[++i];
    if (flag == "--root") {
      options.root = value;
    } else if (flag == "--in") {
      options.in = value;
    } else if (flag == "--out") {
      options.out = value;
    } else if (flag == "--namespace") {
      options.name_space = value;
    } else if (flag == "--function") {
      options.function = value;
    } else if (flag == "--define") {
      const auto equals = value.find('=');
      if (equals == std::string::npos || equals == 0) {
        fail("--define takes KEY=VALUE, got " + value);
      }
      options.defines.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else if (flag == "--compression") {
      if (value != "best" && value != "none") {
        fail("--compression takes best or none, got " + value);
      }
      options.compress = value == "best";
    } else {
      fail("unknown option " + std::string(flag));
    }
  }
  if (options.out.empty() || options.name_space.empty() || options.function.empty()) {
    fail("--out, --namespace and --function are required");
  }
  return options;
}

Bytes read_file(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    fail("cannot read " + path.string());
  }
  return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << text;
  if (!stream.flush()) {
    fail("cannot write " + path.string());
  }
}

Bytes brotli_compress(const Bytes& input) {
  Bytes output(BrotliEncoderMaxCompressedSize(input.size()) + 16);
  std::size_t size = output.size();
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                            input.data(), &size, output.data()) != BROTLI_TRUE) {
    fail("Brotli compression failed");
  }
  output.resize(size);
  return output;
}

std::string sha256_base64(const Bytes& input) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(input.data(), input.size(), digest);
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

// A C++ string literal that holds any text: every byte that is not plain printable ASCII is escaped
// in octal, which, unlike hex escapes, cannot swallow the digits that follow.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", byte);
      out += buffer;
    }
  }
  return out + "\"";
}

std::string byte_array(const std::string& name, const Bytes& bytes) {
  std::ostringstream out;
  out << "constexpr std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ',';
  }
  out << "\n};\n";
  return out.str();
}

std::string substitute(std::string text, const std::vector<std::pair<std::string, std::string>>& defines) {
  for (const auto& [key, value] : defines) {
    const std::string placeholder = "@" + key + "@";
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

const char* const kHeader =
    "// Generated by tools/pack-assets at build time. Do not edit.\n"
    "// NOLINTBEGIN\n";

std::string pack_assets(const Options& options) {
  if (!fs::is_directory(options.root)) {
    fail("not a directory: " + options.root.string());
  }
  // Keys sorted, so the output depends only on the files.
  std::map<std::string, fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(options.root)) {
    if (entry.is_regular_file()) {
      const std::string key = "/" + entry.path().lexically_relative(options.root).generic_string();
      files.emplace(key, entry.path());
    }
  }

  std::ostringstream out;
  out << kHeader
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n#include \"zarn/assets.hpp\"\n\n"
      << "namespace {\n\n";
  std::vector<std::string> keys;
  std::vector<std::string> script_hashes;
  std::size_t index = 0;
  for (const auto& [key, path] : files) {
    Bytes bytes = read_file(path);
    if (path.extension() == ".html") {
      const std::string text = substitute(std::string(bytes.begin(), bytes.end()), options.defines);
      bytes.assign(text.begin(), text.end());
    }
    if (path.extension() == ".js") {
      script_hashes.push_back("'sha256-" + sha256_base64(bytes) + "'");
    }
    const Bytes stream = options.compress ? brotli_compress(bytes) : corlith::compat::brotli_store(bytes);
    out << "// " << key << ": " << bytes.size() << " bytes\n" << byte_array("kData" + std::to_string(index), stream) << '\n';
    keys.push_back(key);
    ++index;
  }

  if (!keys.empty()) {
    out << "constexpr zarn::AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      out << "    {" << cpp_literal(keys[i]) << ", std::span<const std::uint8_t>(kData" << i << ")},\n";
    }
    out << "};\n\n";
  }
  if (!script_hashes.empty()) {
    out << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& hash : script_hashes) {
      out << "    " << cpp_literal(hash) << ",\n";
    }
    out << "};\n\n";
  }

  // Constant-time lookup: the key's length picks a case, which compares against the few keys of that
  // length.
  std::map<std::size_t, std::vector<std::size_t>> by_length;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    by_length[keys[i].size()].push_back(i);
  }
  out << "const zarn::AssetEntry* find_entry(std::string_view key) {\n"
      << "  switch (key.size()) {\n";
  for (const auto& [length, indices] : by_length) {
    out << "    case " << length << ":\n";
    for (const std::size_t i : indices) {
      out << "      if (key == kEntries[" << i << "].key) return &kEntries[" << i << "];\n";
    }
    out << "      return nullptr;\n";
  }
  out << "    default:\n      return nullptr;\n  }\n}\n\n}  // namespace\n\n";

  out << "namespace " << options.name_space << " {\n\n"
      << "zarn::AssetTable " << options.function << "() {\n"
      << "  return zarn::AssetTable{&find_entry, "
      << (script_hashes.empty() ? "{}" : "std::span<const std::string_view>(kScriptHashes)")
      << ", {}};\n}\n\n}  // namespace " << options.name_space << "\n// NOLINTEND\n";
  return out.str();
}

std::string pack_text(const Options& options) {
  const Bytes bytes = read_file(options.in);
  std::ostringstream out;
  out << kHeader << "#include <string_view>\n\nnamespace {\n\n"
      << "// " << options.in.filename().string() << ": " << bytes.size() << " bytes\n"
      << "constexpr char kText[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << static_cast<int>(static_cast<signed char>(bytes[i])) << ',';
  }
  // A trailing zero keeps the array non-empty for an empty file; the view excludes it.
  out << "\n    0,\n};\n\n}  // namespace\n\n"
      << "namespace " << options.name_space << " {\n\n"
      << "std::string_view " << options.function << "() { return std::string_view(kText, "
      << bytes.size() << "); }\n\n}  // namespace " << options.name_space << "\n// NOLINTEND\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse_options(argc, argv);
    if (options.mode == "assets") {
      write_file(options.out, pack_assets(options));
    } else if (options.mode == "text") {
      write_file(options.out, pack_text(options));
    } else {
      fail("unknown mode " + options.mode);
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "pack-assets: " << error.what() << '\n';
    return 1;
  }
}
