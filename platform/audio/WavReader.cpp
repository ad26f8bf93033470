/*
 * Turns the bytes of a RIFF/WAVE file into 16-bit samples in an AudioClip, and writes a clip back
 * out as 16-bit PCM. Decode walks the chunks, has ReadFormat check the format chunk and only notes
 * where the samples lie; ToInt16 converts them after the walk, so the two chunks may come in
 * either order. ToInt16 and the frame arithmetic rely on the limits ReadFormat has enforced.
 */
#include "platform/audio/WavReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace qm {

namespace {
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Built by shifts, so neither the host's byte order nor the alignment of p matters. The caller
// must have checked that the bytes exist.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
bool Tag(const std::uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

struct Format {
  std::uint16_t tag = 0;
  int channels = 0;
  int sampleRate = 0;
  int blockAlign = 0;
  int bits = 0;
};

std::optional<Format> ReadFormat(std::span<const std::uint8_t> body, std::string* error) {
  if (body.size() < 16) {
    *error = "the format chunk is too short";
    return std::nullopt;
  }
  Format f;
  f.tag = U16(&body[0]);
  f.channels = U16(&body[2]);
  // Capped at 2^30 so that the cast cannot turn a huge rate negative; the range check below still
  // rejects it.
  f.sampleRate = static_cast<int>(std::min<std::uint32_t>(U32(&body[4]), 1u << 30));
  f.blockAlign = U16(&body[12]);
  f.bits = U16(&body[14]);
  if (f.tag == kFormatExtensible) {
    if (body.size() < 26) {
      *error = "the extensible format chunk is too short";
      return std::nullopt;
    }
    f.tag = U16(&body[24]);  // first two bytes of the sub-format GUID
  }
  if (f.tag != kFormatPcm && f.tag != kFormatFloat) {
    *error = "only PCM and 32-bit float samples are supported";
    return std::nullopt;
  }
  if (f.channels < 1 || f.channels > 2) {
    *error = "only mono and stereo are supported";
    return std::nullopt;
  }
  if (f.sampleRate < 1000 || f.sampleRate > 192000) {
    *error = "the sample rate is out of range";
    return std::nullopt;
  }
  // blockAlign is the bytes in one frame: 16-bit stereo must give 2 * 16 / 8 = 4. Passing this
  // also proves it is not zero, so Decode can divide by it.
  const bool bitsOk = f.tag == kFormatFloat ? f.bits == 32 : (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
  if (!bitsOk || f.blockAlign != f.channels * f.bits / 8) {
    *error = "the sample size is not supported";
    return std::nullopt;
  }
  return f;
}

std::int16_t ToInt16(const std::uint8_t* p, const Format& f) {
  switch (f.bits) {
    case 8:
      // 8-bit samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
      // 32512.
      return static_cast<std::int16_t>((p[0] - 128) << 8);
    case 16:
      return static_cast<std::int16_t>(U16(p));
    case 24:
      // Skips the lowest byte and keeps the upper 16 bits, without rounding.
      return static_cast<std::int16_t>(U16(p + 1));
    default:
      break;
  }
  // 32 bits may be integer or float, so only here does the tag decide.
  if (f.tag == kFormatPcm) return static_cast<std::int16_t>(U32(p) >> 16);
  float v;
  const std::uint32_t raw = U32(p);
  std::memcpy(&v, &raw, sizeof v);
  // NaN would pass through clamp and has no defined integer value; infinities become silence too.
  if (!std::isfinite(v)) v = 0;
  return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
}

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void PutTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
}  // namespace

ClipRef WavReader::Decode(std::span<const std::uint8_t> bytes, std::string name, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (bytes.size() < 12 || !Tag(&bytes[0], "RIFF") || !Tag(&bytes[8], "WAVE")) {
    *error = "not a RIFF/WAVE file";
    return nullptr;
  }
  std::optional<Format> format;
  std::span<const std::uint8_t> data;
  bool haveData = false;
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::uint8_t* head = &bytes[pos];
    const std::uint32_t size = U32(head + 4);
    // The loop condition keeps this subtraction from wrapping, and pos + size is never formed
    // before the size is known to fit.
    if (size > bytes.size() - pos - 8) {
      *error = "a chunk runs past the end of the file (truncated)";
      return nullptr;
    }
    const auto body = bytes.subspan(pos + 8, size);
    if (Tag(head, "fmt ")) {
      format = ReadFormat(body, error);
      if (!format) return nullptr;
    } else if (Tag(head, "data") && !haveData) {
      // The first data chunk wins, whereas a later format chunk replaces an earlier one. This is a
      // view into bytes, not a copy.
      data = body;
      haveData = true;
    }
    // Chunks are padded to an even length and size leaves the pad out: a size of 5 advances 8 + 5
    // + 1 = 14 bytes. A missing pad at the end of the file merely ends the loop.
    pos += 8 + static_cast<std::size_t>(size) + (size & 1);
  }
  if (!format) {
    *error = "no format chunk";
    return nullptr;
  }
  if (!haveData || data.empty()) {
    *error = "no samples";
    return nullptr;
  }
  // Whole frames also mean whole samples, so the division below is exact.
  if (data.size() % static_cast<std::size_t>(format->blockAlign) != 0) {
    *error = "the data chunk ends inside a frame (truncated)";
    return nullptr;
  }
  const std::size_t bytesPerSample = static_cast<std::size_t>(format->bits / 8);
  std::vector<std::int16_t> samples(data.size() / bytesPerSample);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = ToInt16(&data[i * bytesPerSample], *format);
  return std::make_shared<AudioClip>(std::move(name), format->sampleRate, format->channels, std::move(samples));
}

std::vector<std::uint8_t> WavReader::Encode(const AudioClip& clip) {
  const auto dataBytes = static_cast<std::uint32_t>(clip.Samples().size() * 2);
  const auto channels = static_cast<std::uint32_t>(clip.Channels());
  const auto rate = static_cast<std::uint32_t>(clip.SampleRate());
  std::vector<std::uint8_t> out;
  out.reserve(44 + dataBytes);
  PutTag(out, "RIFF");
  // The RIFF size leaves out its own tag and size field: 44 header bytes less 8 is 36.
  Put32(out, 36 + dataBytes);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  Put32(out, 16);
  Put16(out, kFormatPcm);
  Put16(out, channels);
  Put32(out, rate);
  // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
  Put32(out, rate * channels * 2);
  Put16(out, channels * 2);
  Put16(out, 16);
  PutTag(out, "data");
  Put32(out, dataBytes);
  for (std::int16_t s : clip.Samples()) Put16(out, static_cast<std::uint16_t>(s));
  return out;
}

}  // namespace qm
