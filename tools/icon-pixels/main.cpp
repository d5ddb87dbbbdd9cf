// Build-time decoder for the default window icon:
//
//   icon-pixels --in <file.png> --out <file.cpp> --namespace <ns> --function <name> --size <n>
//               [--variant not-watching] [--png <file.png>]
//
// Decodes the PNG to 8-bit RGBA (rows top to bottom, non-premultiplied) and emits the pixels as a
// constant array behind a function returning zarn::Icon, so the program never decodes it at run time.
// The "not-watching" variant is drawn from the same artwork: greyed out, with a no-entry badge big
// enough to read when a panel shrinks the icon to 16 px, so the tray tells at a glance that alerts
// are not reaching this computer. --png also writes the result as a PNG file (for the README).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <png.h>

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

struct Options {
  std::string in;
  std::string out;
  std::string name_space;
  std::string function;
  std::uint32_t size = 0;
  std::string variant;
  std::string png;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) {
      fail("missing value for " + std::string(flag));
    }
    const std::string value = argv[++i];
    if (flag == "--in") {
      options.in = value;
    } else if (flag == "--out") {
      options.out = value;
    } else if (flag == "--namespace") {
      options.name_space = value;
    } else if (flag == "--function") {
      options.function = value;
    } else if (flag == "--variant") {
      if (value != "not-watching") fail("unknown variant " + value);
      options.variant = value;
    } else if (flag == "--png") {
      options.png = value;
    } else if (flag == "--size") {
      options.size = static_cast<std::uint32_t>(std::stoul(value));
    } else {
      fail("unknown option " + std::string(flag));
    }
  }
  if (options.in.empty() || options.out.empty() || options.name_space.empty() || options.function.empty() ||
      options.size == 0) {
    fail("usage: icon-pixels --in <png> --out <cpp> --namespace <ns> --function <name> --size <n>");
  }
  return options;
}

// libpng's simplified API does the conversion to RGBA whatever the file's colour type is.
std::vector<std::uint8_t> decode_rgba(const std::string& path, std::uint32_t& width, std::uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    fail("cannot read " + path + ": " + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    const std::string message = image.message;
    png_image_free(&image);
    fail("cannot decode " + path + ": " + message);
  }
  width = image.width;
  height = image.height;
  return pixels;
}

// Greys the artwork out and lays a no-entry badge (a red disc with a white bar and a white rim)
// over its lower right; supersampled, so the badge's edges stay smooth at every size.
void draw_not_watching(std::vector<std::uint8_t>& rgba, std::uint32_t size) {
  constexpr int kSamples = 4;
  const double centre = 0.70;
  const double rim = 0.30;
  const double disc = 0.25;
  const double bar_half_width = 0.15;
  const double bar_half_height = 0.055;
  for (std::uint32_t py = 0; py < size; ++py) {
    for (std::uint32_t px = 0; px < size; ++px) {
      std::uint8_t* pixel = &rgba[(std::size_t{py} * size + px) * 4];
      // Grey, and paler than the original: the icon of a program that is not doing its job.
      const double grey = 0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2];
      const auto faded = static_cast<std::uint8_t>(std::lround(grey * 0.55 + 150 * 0.45));
      double colour[3] = {double(faded), double(faded), double(faded)};
      double alpha = pixel[3] / 255.0;
      int white = 0;
      int red = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = (px + (sx + 0.5) / kSamples) / size - centre;
          const double y = (py + (sy + 0.5) / kSamples) / size - centre;
          const double distance = std::hypot(x, y);
          if (distance > rim) continue;
          const bool bar = std::abs(x) <= bar_half_width && std::abs(y) <= bar_half_height;
          if (distance <= disc && !bar) {
            ++red;
          } else {
            ++white;
          }
        }
      }
      const double covered = double(red + white) / (kSamples * kSamples);
      if (covered > 0) {
        const double badge[3] = {(198.0 * red + 255.0 * white) / (red + white), (40.0 * red + 255.0 * white) / (red + white),
                                 (40.0 * red + 255.0 * white) / (red + white)};
        const double out_alpha = covered + alpha * (1 - covered);
        for (int i = 0; i < 3; ++i) {
          colour[i] = (badge[i] * covered + colour[i] * alpha * (1 - covered)) / out_alpha;
        }
        alpha = out_alpha;
      }
      for (int i = 0; i < 3; ++i) pixel[i] = static_cast<std::uint8_t>(std::lround(std::clamp(colour[i], 0.0, 255.0)));
      pixel[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
}

void write_png(const std::string& path, const std::vector<std::uint8_t>& rgba, std::uint32_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = size;
  image.height = size;
  image.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) == 0) {
    fail("cannot write " + path + ": " + image.message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse_options(argc, argv);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    auto pixels = decode_rgba(options.in, width, height);
    if (width != options.size || height != options.size) {
      fail(options.in + " is " + std::to_string(width) + "x" + std::to_string(height) + ", expected " +
           std::to_string(options.size) + "x" + std::to_string(options.size));
    }
    if (options.variant == "not-watching") draw_not_watching(pixels, width);
    if (!options.png.empty()) write_png(options.png, pixels, width);
    std::ostringstream out;
    out << "// Generated by tools/icon-pixels at build time. Do not edit.\n"
        << "#include <cstdint>\n#include <span>\n\n#include \"zarn/context.hpp\"\n\nnamespace {\n\n"
        << "constexpr std::uint8_t kPixels[] = {";
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(pixels[i]) << ',';
    }
    out << "\n};\n\n}  // namespace\n\nnamespace " << options.name_space << " {\n\n"
        << "zarn::Icon " << options.function << "() {\n"
        << "  return zarn::Icon{" << width << ", " << height << ", std::span<const std::uint8_t>(kPixels)};\n"
        << "}\n\n}  // namespace " << options.name_space << '\n';
    std::ofstream stream(options.out, std::ios::binary | std::ios::trunc);
    stream << out.str();
    if (!stream.flush()) {
      fail("cannot write " + options.out);
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "icon-pixels: " << error.what() << '\n';
    return 1;
  }
}
