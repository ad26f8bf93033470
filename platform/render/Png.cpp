/*
 * Converts between PNG bytes and pictures in memory through libpng, and saves encoded frames to
 * disk. Decoding uses libpng's simplified png_image calls, which report errors by return value.
 * Encoding feeds rows to the lower-level writer, which collects its output in a byte vector and
 * reports errors by jumping back to a setjmp. Write encodes first and touches the disk only once
 * the complete file is in memory.
 */
#include "platform/render/Png.h"

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace qm {

namespace {
void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void NoFlush(png_structp) {}
}  // namespace

std::optional<Picture> Png::Decode(const std::vector<std::uint8_t>& bytes, std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    SetError(error, image.message);
    png_image_free(&image);
    return std::nullopt;
  }
  // Set after the header read, which fills in the file's own format; the finish call then converts
  // to this one.
  image.format = PNG_FORMAT_RGBA;
  // A corrupt header could claim a huge picture; content pictures are small.
  constexpr png_uint_32 kMaxSide = 8192;
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    SetError(error, "picture size out of range");
    png_image_free(&image);
    return std::nullopt;
  }
  Picture p;
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  p.pixels.resize(static_cast<std::size_t>(p.width) * p.height);
  // A row stride of 0 means tightly packed rows, which matches the width * height resize.
  if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) {
    SetError(error, image.message);
    png_image_free(&image);
    return std::nullopt;
  }
  return p;
}

std::vector<std::uint8_t> Png::Encode(const Image& image) {
  std::vector<std::uint8_t> out;
  if (image.Empty()) return out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return out;
  png_infop info = png_create_info_struct(png);
  // A libpng error in a later call jumps back here with a nonzero value. The partial bytes in
  // `out` are then dropped and the caller gets an empty vector.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return {};
  }
  png_set_write_fn(png, &out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Screenshots are written while a game runs: favour speed over size.
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.rgb.data() + stride * static_cast<std::size_t>(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

bool Png::Write(const std::string& path, const Image& image, std::string* error) {
  if (image.Empty()) {
    SetError(error, "there is no frame to write");
    return false;
  }
  std::vector<std::uint8_t> bytes = Encode(image);
  if (bytes.empty()) {
    SetError(error, "the PNG encoder failed");
    return false;
  }
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      SetError(error, "cannot open '" + temp + "' for writing");
      return false;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Pushes buffered bytes out now, so a full disk shows in the check below rather than going
    // unnoticed at close.
    out.flush();
    if (!out) {
      SetError(error, "cannot write '" + temp + "'");
      std::remove(temp.c_str());
      return false;
    }
  }
  std::error_code ec;
  // The scope above has closed the stream, which Windows needs before a rename. An existing file
  // at `path` is replaced.
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    SetError(error, "cannot rename '" + temp + "' to '" + path + "': " + ec.message());
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace qm
