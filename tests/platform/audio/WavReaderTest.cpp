/*
 * Feeds WAV files built in memory to WavReader and checks both the decoded samples and the
 * refusals. WavBuilder writes a well-formed file from its fields, and each test changes only the
 * fields it is about before calling Bytes. Valid input must give 16-bit samples whatever the
 * stored width, while damaged input must give a null clip and a non-empty error. A last test sends
 * a clip through Encode and back.
 */
#include "platform/audio/WavReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace qm {
namespace {

// A little-endian WAV built field by field, so each case can break one thing.
struct WavBuilder {
  // A blockAlign of 0 means that Bytes computes the matching value, channels * bits / 8; any other
  // value is written as it stands, even if it contradicts the rest.
  std::uint16_t format = 1, channels = 1, bits = 16, blockAlign = 0;
  std::uint32_t rate = 22050;
  std::vector<std::uint8_t> data;
  bool withFmt = true;
  std::int64_t dataSizeDelta = 0;  // lie about the data chunk's size

  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> out;
    auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    auto u16 = [&](std::uint32_t v) {
      out.push_back(static_cast<std::uint8_t>(v));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
      u16(v & 0xFFFF);
      u16(v >> 16);
    };
    tag("RIFF");
    u32(0);  // patched below
    tag("WAVE");
    // RIFF chunks are padded to an even length, but the pad byte is not counted in the size: 3 is
    // declared and 4 bytes follow. A reader that skips only 3 would look for the next chunk one
    // byte too early.
    tag("LIST");  // an unrelated chunk with an odd size and its pad byte
    u32(3);
    out.insert(out.end(), {'a', 'b', 'c', 0});
    if (withFmt) {
      tag("fmt ");
      u32(16);
      u16(format);
      u16(channels);
      u32(rate);
      u32(rate * channels * bits / 8);
      u16(blockAlign ? blockAlign : channels * bits / 8);
      u16(bits);
    }
    tag("data");
    // Only the declared size is altered, never the bytes that follow. The sum is done in 64 bits
    // so that the delta may be negative.
    u32(static_cast<std::uint32_t>(static_cast<std::int64_t>(data.size()) + dataSizeDelta));
    out.insert(out.end(), data.begin(), data.end());
    // The RIFF size leaves out the tag and the size field itself, hence the 8. It is known only
    // once everything has been written.
    const auto riff = static_cast<std::uint32_t>(out.size() - 8);
    std::memcpy(&out[4], &riff, 4);
    return out;
  }
};

ClipRef Decode(const std::vector<std::uint8_t>& bytes, std::string* error) {
  return WavReader::Decode(bytes, "test", error);
}

TEST(WavReader, DecodesSupportedSampleFormatsToSixteenBit) {
  struct Case {
    const char* name;
    std::uint16_t format, bits;
    std::vector<std::uint8_t> data;
    std::vector<std::int16_t> expected;
  };
  const float half = 0.5f;
  std::uint8_t halfBytes[4];
  std::memcpy(halfBytes, &half, 4);
  // 8-bit samples are unsigned around 0x80, so 0xFF becomes 127 * 256 = 32512 and 0x00 becomes
  // -32768. Wider integers keep their upper 16 bits: the 24-bit value 0x123400 becomes 0x1234. A
  // float of 0.5 becomes 0.5 * 32768 = 16384.
  const Case cases[] = {
      {"8-bit unsigned", 1, 8, {0x80, 0xFF, 0x00}, {0, 127 << 8, -32768}},
      {"16-bit", 1, 16, {0x34, 0x12, 0x00, 0x80}, {0x1234, -32768}},
      {"24-bit keeps the top bits", 1, 24, {0x00, 0x34, 0x12}, {0x1234}},
      {"32-bit", 1, 32, {0x00, 0x00, 0x34, 0x12}, {0x1234}},
      {"float", 3, 32, {halfBytes[0], halfBytes[1], halfBytes[2], halfBytes[3]}, {16384}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavBuilder b;
    b.format = c.format;
    b.bits = c.bits;
    b.data = c.data;
    std::string error;
    ClipRef clip = Decode(b.Bytes(), &error);
    ASSERT_NE(clip, nullptr) << error;
    EXPECT_EQ(clip->SampleRate(), 22050);
    EXPECT_EQ(clip->Samples(), c.expected);
  }
}

TEST(WavReader, RejectsTruncatedAndMalformedFiles) {
  const WavBuilder good = [] {
    WavBuilder b;
    b.channels = 2;
    b.data.assign(400, 0x11);
    return b;
  }();
  // Proves that the unbroken file decodes, so each refusal below is due to the one change made. It
  // also shows that a null error pointer is accepted.
  ASSERT_NE(Decode(good.Bytes(), nullptr), nullptr);

  // The good file's first `size` bytes, or the good file with one field changed.
  const auto cut = [&](std::size_t size) {
    auto bytes = good.Bytes();
    bytes.resize(size);
    return bytes;
  };
  const auto changed = [&](const std::function<void(WavBuilder&)>& change) {
    WavBuilder b = good;
    change(b);
    return b.Bytes();
  };
  const auto notWave = [&] {
    auto bytes = good.Bytes();
    bytes[8] = 'X';
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // The header and the LIST chunk take 24 bytes, so a cut at 30 falls in the format chunk's size
  // field. The good file has 4-byte frames.
  const Case cases[] = {
      {"file cut inside the data chunk", cut(good.Bytes().size() - 100)},
      {"file cut inside the format chunk", cut(30)},
      {"empty", {}},
      {"only the RIFF header", cut(12)},
      {"data size beyond the file", changed([](WavBuilder& b) { b.dataSizeDelta = 1u << 30; })},
      {"data ends inside a frame", changed([](WavBuilder& b) {
         // With 4-byte frames, 399 bytes make 99 whole frames and 3 bytes over. The declared size
         // matches the data, so only the broken frame can be the cause.
         b.data.resize(399);
         b.dataSizeDelta = 0;
       })},
      {"no format chunk", changed([](WavBuilder& b) { b.withFmt = false; })},
      {"no samples", changed([](WavBuilder& b) { b.data.clear(); })},
      {"compressed format", changed([](WavBuilder& b) { b.format = 2; })},
      {"six channels", changed([](WavBuilder& b) { b.channels = 6; })},
      {"12-bit", changed([](WavBuilder& b) { b.bits = 12; })},
      {"block size disagrees", changed([](WavBuilder& b) { b.blockAlign = 3; })},
      {"zero sample rate", changed([](WavBuilder& b) { b.rate = 0; })},
      {"not WAVE", notWave()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(Decode(c.bytes, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

TEST(WavReader, EncodedClipsReadBackUnchanged) {
  std::vector<std::int16_t> samples;
  // The values run from -30000 to 30939, covering both signs within the 16-bit range. Two channels
  // share the 1000 samples, which makes 500 frames and explains the length expected below.
  for (int i = 0; i < 1000; ++i) samples.push_back(static_cast<std::int16_t>(i * 61 - 30000));
  const AudioClip clip("x", 48000, 2, samples);
  std::string error;
  ClipRef back = WavReader::Decode(WavReader::Encode(clip), "x", &error);
  ASSERT_NE(back, nullptr) << error;
  EXPECT_EQ(back->SampleRate(), 48000);
  EXPECT_EQ(back->Channels(), 2);
  EXPECT_EQ(back->Samples(), samples);
  EXPECT_FLOAT_EQ(back->Length(), 500.0f / 48000.0f);
}

}  // namespace
}  // namespace qm
