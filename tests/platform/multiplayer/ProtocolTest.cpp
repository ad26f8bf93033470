// The wire protocol: every message survives a round trip; every malformed,
// truncated or oversized input is rejected without a crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/multiplayer/ByteReader.h"
#include "platform/multiplayer/ByteWriter.h"
#include "platform/multiplayer/Protocol.h"
#include "platform/multiplayer/StateSync.h"
#include "tests/platform/multiplayer/WireSamples.h"

namespace qm::test {
namespace {

// Goes through PacketWriter as a sender would. A message the writer refuses fails the expectation,
// and at(0) then throws instead of reading past an empty list.
Bytes Packet(const Message& m) {
  PacketWriter w;
  EXPECT_TRUE(w.Add(m));
  auto packets = w.Take();
  return packets.at(0);
}

// Writes the version byte and then the messages back to back, without the splitting PacketWriter
// does. The tests use it to compare messages by their bytes: a field lost in decoding makes the
// second encoding differ from the first.
Bytes Reencode(const std::vector<Message>& ms) {
  Bytes out{kProtocolVersion};
  for (auto& m : ms) EncodeMessage(out, m);
  return out;
}

TEST(Protocol, EveryMessageTypeRoundTrips) {
  std::set<MsgType> types;
  for (const Message& m : WireSamples()) {
    SCOPED_TRACE(MsgTypeName(TypeOf(m)));
    Bytes p = Packet(m);
    std::vector<Message> out;
    ASSERT_EQ(DecodePacket(p, out), PacketError::None);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(TypeOf(out[0]), TypeOf(m));
    EXPECT_EQ(Reencode(out), p);
    types.insert(TypeOf(m));
  }
  // The set must be as large as the variant has alternatives, so a new message type without an
  // entry in WireSamples fails here.
  EXPECT_EQ(types.size(), std::variant_size_v<Message>);
}

TEST(Protocol, ManyMessagesShareAPacketAndLargeBatchesSplit) {
  PacketWriter w;
  // The arguments alone come to 3000 times 40, or 120,000 bytes, enough to need more than one
  // packet. The sum over the packets then shows that no message was lost or doubled at a split.
  for (int i = 0; i < 3000; ++i) w.Add(msg::Rpc{1, RpcTarget::All, 0, "Ping", {Bytes(40, 1)}});
  auto packets = w.Take();
  ASSERT_GT(packets.size(), 1u);
  std::size_t total = 0;
  for (auto& p : packets) {
    EXPECT_LE(p.size(), kMaxPacketBytes);
    std::vector<Message> out;
    ASSERT_EQ(DecodePacket(p, out), PacketError::None);
    total += out.size();
  }
  EXPECT_EQ(total, 3000u);
  // A single message over the cap is not encoded at all.
  Bytes big;
  // The argument alone fills the whole cap, so the name and the other fields push the message over
  // it. The output must stay empty: a half-written message would spoil the packet it was being
  // added to.
  EXPECT_FALSE(EncodeMessage(big, msg::Rpc{1, RpcTarget::All, 0, "Ping", {Bytes(kMaxMessageBytes, 0)}}));
  EXPECT_TRUE(big.empty());
}

// A writer drained again and again (a server's per peer) must write what
// a fresh writer would: nothing of an earlier round's longer packets may
// linger in the buffers it keeps.
TEST(Protocol, ADrainedWriterWritesWhatAFreshOneWould) {
  struct Round {
    const char* name;
    int messages;
    std::size_t bytes;
  };
  // The order matters: small rounds follow large ones, so bytes left over from a longer packet
  // would show up in a shorter one.
  const Round rounds[] = {
      {"many, over several packets", 3000, 40}, {"a few small ones after", 3, 2}, {"none", 0, 0},
      {"one", 1, 10},  {"one large, past the kept buffer", 1, 9000},           {"small again", 5, 1},
  };
  PacketWriter reused;
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.name);
    PacketWriter fresh;
    for (int i = 0; i < r.messages; ++i) {
      // The number goes in twice, as filler bytes that wrap after 255 and as a full integer, so
      // messages of one round differ and a swapped or stale one is noticed.
      const Message m = msg::Rpc{1, RpcTarget::All, 0, "Ping", {Bytes(r.bytes, static_cast<std::uint8_t>(i)), std::int32_t{i}}};
      reused.Add(m);
      fresh.Add(m);
    }
    EXPECT_EQ(reused.Empty(), r.messages == 0);
    EXPECT_EQ(reused.MessageCount(), static_cast<std::size_t>(r.messages));
    std::vector<Bytes> drained;
    // Each packet is copied out during the callback, because the span points into buffers the
    // writer keeps and writes again.
    reused.Drain([&](std::span<const std::uint8_t> p) { drained.emplace_back(p.begin(), p.end()); });
    EXPECT_EQ(drained, fresh.Take());
    EXPECT_TRUE(reused.Empty());
    EXPECT_EQ(reused.MessageCount(), 0u);
  }
}

// The cases poke at fixed places in a packet: byte 0 is the version, byte 1 the message type, byte
// 2 the body's length while it fits in one byte, and the body follows. In the Rpc sample byte 3 is
// the view id and byte 4 the target, which is why 9 is written at 4.
TEST(Protocol, MalformedPacketsAreRejected) {
  const Bytes hello = Packet(msg::Hello{"1.0", "Ann"});
  const Bytes rpc = Packet(msg::Rpc{1, RpcTarget::All, 0, "Ping", {std::int32_t{1}}});
  // The three helpers take the packet by value, so each case damages its own copy of hello or rpc.
  auto with = [](Bytes b, std::size_t at, std::uint8_t v) {
    b.at(at) = v;
    return b;
  };
  auto cut = [](Bytes b, std::size_t n) {
    b.resize(b.size() - n);
    return b;
  };
  auto plus = [](Bytes b, std::initializer_list<std::uint8_t> extra) {
    b.insert(b.end(), extra);
    return b;
  };
  const std::uint8_t rpcType = static_cast<std::uint8_t>(MsgType::Rpc);
  struct Case {
    const char* name;
    Bytes bytes;
    PacketError expect;
  };
  // Two of the raw cases turn on varints. The over-long one has six bytes where five already cover
  // 32 bits. In the call index case an empty name is followed by 0x80 0x02, which is 0 + (2 << 7)
  // = 256.
  const Case cases[] = {
      {"empty", {}, PacketError::Empty},
      {"version only", {kProtocolVersion}, PacketError::Empty},
      {"other version", with(hello, 0, kProtocolVersion + 1), PacketError::Version},
      {"oversized", Bytes(kMaxPacketBytes + 1, kProtocolVersion), PacketError::TooLarge},
      {"truncated body", cut(hello, 1), PacketError::Malformed},
      {"a trailing byte after the last message", plus(hello, {7}), PacketError::Malformed},
      {"body longer than its length says", with(hello, 2, hello[2] - 1), PacketError::Malformed},
      {"unknown message type", with(hello, 1, 99), PacketError::Malformed},
      {"string length past the end", {kProtocolVersion, 1, 2, 0x7F, 'a'}, PacketError::Malformed},
      {"over-long varint", {kProtocolVersion, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, PacketError::Malformed},
      {"rpc target out of range", with(rpc, 4, 9), PacketError::Malformed},
      {"unknown value kind", {kProtocolVersion, rpcType, 9, 1, 0, 0, 4, 'P', 'i', 'n', 'g', 1}, PacketError::Malformed},
      {"bool other than 0 or 1", {kProtocolVersion, static_cast<std::uint8_t>(MsgType::SetRoomOpen), 1, 2},
       PacketError::Malformed},
      {"a call index beyond the list", {kProtocolVersion, rpcType, 7, 1, 0, 0, 0, 0x80, 0x02, 0}, PacketError::Malformed},
      {"too many arguments", {kProtocolVersion, rpcType, 9, 1, 0, 0, 4, 'P', 'i', 'n', 'g', 99}, PacketError::Malformed},
      {"name over its cap", plus({kProtocolVersion, static_cast<std::uint8_t>(MsgType::JoinRoom), 66, 65}, {}),
       PacketError::Malformed},
      {"a good message then a bad one", plus(hello, {1, 5, 0}), PacketError::Malformed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Message> out;
    EXPECT_EQ(DecodePacket(k.bytes, out), k.expect);
    // A packet is taken whole or not at all: in the last case the first message is good, and still
    // nothing of it may come out.
    EXPECT_TRUE(out.empty());
  }
}

TEST(Protocol, VarintsAndZigzagCoverTheirRange) {
  // The values sit on both sides of where a varint grows, at seven bits a byte: 127 takes one byte
  // and 128 two, 16383 two and 16384 three. AtEnd checks that the reader took exactly what was
  // written.
  for (std::uint32_t v : {0u, 1u, 127u, 128u, 16383u, 16384u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(v);
    ByteWriter w;
    w.Var(v);
    ByteReader r(w.Buffer());
    EXPECT_EQ(r.Var(), v);
    EXPECT_TRUE(r.ok() && r.AtEnd());
  }
  // Zigzag folds the sign into the lowest bit, so small negative numbers stay short: -1 becomes 1,
  // 1 becomes 2, -64 becomes 127 (one byte) and 64 becomes 128 (two).
  for (std::int32_t v : {0, -1, 1, -64, 64, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(v);
    ByteWriter w;
    w.SVar(v);
    ByteReader r(w.Buffer());
    EXPECT_EQ(r.SVar(), v);
  }
}

// The fuzz target's seed corpus holds a valid sample of every type.
TEST(Protocol, TheWireFuzzCorpusCoversEveryMessageType) {
  const std::filesystem::path dir = std::filesystem::path(QM_CONTENT_DIR).parent_path() / "fuzz/corpus/wire";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::set<MsgType> types;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Message> out;
    // A seed that does not decode is passed over, not failed, so the directory may hold broken
    // inputs too; they just do not count towards the types covered.
    if (DecodePacket(b, out) != PacketError::None) continue;
    for (auto& m : out) types.insert(TypeOf(m));
  }
  EXPECT_EQ(types.size(), std::variant_size_v<Message>);
}

// The corpus is what today's encoders write: seeds of an older wire are all
// turned away at the version byte and fuzz nothing. QM_WRITE_WIRE_CORPUS=1
// writes it afresh after a change of the wire.
TEST(Protocol, TheWireFuzzCorpusIsWhatTheEncodersWrite) {
  const std::filesystem::path dir = std::filesystem::path(QM_CONTENT_DIR).parent_path() / "fuzz/corpus/wire";
  std::vector<std::pair<std::string, Bytes>> files;
  std::map<MsgType, int> seen;
  for (const Message& m : WireSamples()) {
    // The first sample of a type gets the plain type name and later ones a number, as in "-2". The
    // names depend on the order of WireSamples, so reordering samples of one type makes their
    // files stale.
    const int n = ++seen[TypeOf(m)];
    files.emplace_back(std::string(MsgTypeName(TypeOf(m))) + (n > 1 ? "-" + std::to_string(n) : "") + ".bin",
                       Reencode({m}));
  }
  files.emplace_back("AllInOnePacket.bin", Reencode(WireSamples()));
  // A character's state as its owner sends it, for the state decoder.
  const Bytes state = StateSync::Encode({{12.5f, -3.25f, 0}, {4.5f, -9}, -1, 3}, 40000);
  files.emplace_back("StateFrom-character.bin", Reencode({msg::StateFrom{100001, state}}));
  const char* write = std::getenv("QM_WRITE_WIRE_CORPUS");
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = dir / name;
    // Only the exact value "1" writes; with the variable unset or set to something else the test
    // just compares.
    if (write && std::string(write) == "1") {
      const std::filesystem::path tmp = path.string() + ".tmp";
      // The stream is a temporary that closes at the end of this statement, so the bytes are
      // written out before the rename. The rename then replaces the old seed in one step, and an
      // interrupted run leaves no half-written seed under the real name.
      std::ofstream(tmp, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      std::filesystem::rename(tmp, path);
    }
    // Read back even after writing, so a run that refreshes the corpus checks its own result. A
    // missing file reads as empty and is reported as stale like any other difference.
    std::ifstream in(path, std::ios::binary);
    const Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, bytes) << path << " is stale: run this test with QM_WRITE_WIRE_CORPUS=1";
  }
}

}  // namespace
}  // namespace qm::test
