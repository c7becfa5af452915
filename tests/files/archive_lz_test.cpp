// The LZ block format, decoded from blocks written by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/archive.h"

namespace zt {
namespace {

// Checks the archive LZ decoder and the archive key cipher against expected bytes. Block puts a
// nine-byte head in front of a token stream: decoded size, encoded size including the head, both
// low byte first, then the escape byte. Hand-written blocks pin down single token forms and
// refusals, while RandomTokens builds long streams whose outcome ReferenceDecode settles, and the
// engine's decoder must agree with it. Guard bytes of 0xCC behind the destination show writes past
// its end. The cipher tests at the end share nothing with the LZ helpers.
std::vector<uint8_t> Block(uint32_t decoded, uint8_t escape, std::vector<uint8_t> tokens) {
  std::vector<uint8_t> b;
  uint32_t encoded = static_cast<uint32_t>(tokens.size() + 9);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(decoded >> (8 * i)));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(encoded >> (8 * i)));
  b.push_back(escape);
  b.insert(b.end(), tokens.begin(), tokens.end());
  return b;
}

// Runs the size query first and sizes the buffer from it. A size of zero or -1 still gets one byte
// of storage, so that the destination pointer is not null, which would ask for the size alone; the
// decoder is still told the room is 0.
std::string Decode(const std::vector<uint8_t>& block, int64_t* result = nullptr) {
  int64_t size = GetArchiveLzDecodedSize(block.data(), block.size());
  std::vector<uint8_t> out(size > 0 ? static_cast<size_t>(size) : 1);
  int64_t r = DecodeArchiveLz(block.data(), block.size(), out.data(), static_cast<size_t>(size > 0 ? size : 0));
  if (result) *result = r;
  return r < 0 ? std::string("<damaged>") : std::string(out.begin(), out.begin() + r);
}

struct GoodCase {
  const char* what;
  uint32_t decoded;
  uint8_t escape;
  std::vector<uint8_t> tokens;
  std::string expected;
};

TEST(ArchiveLz, DecodesTokens) {
  const GoodCase cases[] = {
      {"literals only", 3, 0xF0, {'a', 'b', 'c'}, "abc"},
      {"escape twice is one escape byte", 3, 'x', {'a', 'x', 'x', 'b'}, "axb"},
      // A member that ends with the escape byte ends with its escaped form.
      {"escaped escape as the last token", 2, 'x', {'a', 'x', 'x'}, "ax"},
      // Code 6 << 3: length 6 + 4 = 10, one distance byte 0: distance 1.
      {"distance 1 length 10 repeats the byte", 11, 0xF0, {'a', 0xF0, 6 << 3, 0}, std::string(11, 'a')},
      // Code 2 << 3 = 16 equals the escape, so it is written as 17 and lowered.
      {"code above the escape is lowered", 9, 16, {'a', 'b', 'c', 16, 17, 2}, "abcabcabc"},
      // Bit 2: the extension byte 2 gives length 1 | 2 << 5 = 65, + 4 = 69;
      // distance field of two bytes (code & 3 = 1): 1 -> distance 2.
      // clang-format off
      {"bit 2 takes the extension byte before the distance", 71, 0xF0,
       {'x', 'y', 0xF0, (1 << 3) | 4 | 1, 2, 1, 0}, [] {
         // Two literals and a copy of 69 bytes at distance 2 make 71 bytes: x at even positions, y
         // at odd ones.
         std::string s;
         for (int i = 0; i < 71; ++i) s += i % 2 ? 'y' : 'x';
         return s;
       }()},
      // clang-format on
      // Three distance bytes: 0x000002 -> distance 3.
      {"three-byte distance", 8, 0xF0, {'a', 'b', 'c', 0xF0, (1 << 3) | 2, 2, 0, 0}, "abcabcab"},
      {"empty block", 0, 0x00, {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(Block(c.decoded, c.escape, c.tokens)), c.expected) << c.what;
  }
}

// The null destination is given with a room of 0 and still yields 11, so the room check must not
// come before the size answer. Eight bytes are one short of the head, and the size query refuses
// them.
TEST(ArchiveLz, NullDestinationGivesTheDecodedSize) {
  auto b = Block(11, 0xF0, {'a', 0xF0, 6 << 3, 0});
  EXPECT_EQ(DecodeArchiveLz(b.data(), b.size(), nullptr, 0), 11);
  EXPECT_EQ(GetArchiveLzDecodedSize(b.data(), 8), -1);
}

TEST(ArchiveLz, RefusesDamagedBlocks) {
  struct Bad {
    const char* what;
    std::vector<uint8_t> block;
    size_t destination;
  };
  // Block computes a truthful encoded size, so a lying one has to be patched into bytes 4 to 7
  // afterwards. The block is taken by value and returned changed.
  auto withEncoded = [](std::vector<uint8_t> b, uint32_t encoded) {
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(encoded >> (8 * i));
    return b;
  };
  // Each block breaks one rule. In the first, code 0 means length 4 and distance byte 1 means
  // distance 2, but only one byte has been produced. In the second, 1 literal + 10 copied bytes
  // exceed the announced 5. Distance size code 3 is refused even though four bytes follow it.
  const Bad cases[] = {
      {"distance before the start", Block(5, 0xF0, {'a', 0xF0, 0, 1}), 5},
      {"length past the announced size", Block(5, 0xF0, {'a', 0xF0, 6 << 3, 0}), 5},
      {"literals past the announced size", Block(2, 0xF0, {'a', 'b', 'c'}), 2},
      {"fewer bytes than announced", Block(4, 0xF0, {'a', 'b', 'c'}), 4},
      {"escape at the end", Block(2, 0xF0, {'a', 0xF0}), 2},
      {"distance cut short", Block(40, 0xF0, {'a', 'b', 0xF0, (1 << 3) | 1, 0}), 40},
      {"extension byte missing", Block(80, 0xF0, {'a', 0xF0, (1 << 3) | 4}), 80},
      {"distance size code 3", Block(9, 0xF0, {'a', 0xF0, (1 << 3) | 3, 0, 0, 0, 0}), 9},
      {"encoded size beyond the block", withEncoded(Block(1, 0xF0, {'a'}), 200), 1},
      {"encoded size below the head", withEncoded(Block(1, 0xF0, {'a'}), 3), 1},
      {"destination smaller than announced", Block(3, 0xF0, {'a', 'b', 'c'}), 2},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out(c.destination + 16, 0xCC);
    EXPECT_EQ(DecodeArchiveLz(c.block.data(), c.block.size(), out.data(), c.destination), -1) << c.what;
    for (size_t i = c.destination; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC) << c.what << ": wrote past the end";
  }
}

// The block format read byte by byte, as plainly as it is defined: the
// yardstick for the decoder's wide copies. -1 for a damaged block.
int64_t ReferenceDecode(const std::vector<uint8_t>& block, size_t room, std::vector<uint8_t>* out) {
  // Reads a low-byte-first word without a bounds check, so the block must hold at least the eight
  // bytes of the two sizes. The top byte is widened before its shift to keep it out of an int's
  // sign bit.
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(block[at] | block[at + 1] << 8 | block[at + 2] << 16 |
                                 static_cast<uint32_t>(block[at + 3]) << 24);
  };
  const uint32_t decoded = u32(0), encoded = u32(4);
  // The encoded size counts the head, so 9 is the smallest valid value. It may be less than the
  // block's length; bytes after it are not read.
  if (encoded < 9 || encoded > block.size() || decoded > room) return -1;
  const uint8_t escape = block[8];
  out->clear();
  for (size_t at = 9; at < encoded;) {
    const uint8_t b = block[at++];
    if (b != escape) {
      out->push_back(b);
    } else {
      if (at == encoded) return -1;
      unsigned code = block[at++];
      if (code == escape) {
        out->push_back(escape);
      } else {
        // The stored code equal to the escape already means a literal escape, so codes from the
        // escape upward are stored one higher. With escape 16, a stored 17 becomes 16: length 2 +
        // 4 = 6, one distance byte.
        if (code > escape) --code;
        size_t length = code >> 3;
        if (code & 4) {
          if (at == encoded) return -1;
          // The code holds the low five bits of the length and the extension byte the next eight,
          // so the longest match is 8191 + 4 = 8195 bytes.
          length |= static_cast<size_t>(block[at++]) << 5;
        }
        length += 4;
        const unsigned fieldBytes = (code & 3) + 1;
        // The position cannot have passed the encoded size here, so the unsigned subtraction does
        // not wrap.
        if (fieldBytes == 4 || encoded - at < fieldBytes) return -1;
        size_t distance = 0;
        for (unsigned i = 0; i < fieldBytes; ++i) distance |= static_cast<size_t>(block[at++]) << (8 * i);
        distance += 1;
        if (distance > out->size()) return -1;
        // The output grows with each byte, so the source index moves along with it and may run
        // into bytes this same match wrote. That is how a distance shorter than the length repeats
        // a pattern.
        for (size_t i = 0; i < length; ++i) out->push_back((*out)[out->size() - distance]);
      }
    }
    // Checked after each token, so the output can overshoot by one token before the failure. What
    // was produced stays in the vector even when -1 is returned; the tests below use that.
    if (out->size() > decoded) return -1;
  }
  return out->size() == decoded ? static_cast<int64_t>(decoded) : -1;
}

// Token streams long enough for the wide copies: literal runs of every
// length up to 40, matches at every distance from 1 to 40 and far ones, of
// lengths around the 16- and 32-byte steps, the last tokens close to the
// end of the destination.
std::vector<uint8_t> RandomTokens(uint32_t seed, uint8_t escape, size_t tokens) {
  // A linear congruential generator on the function's own copy of the seed: equal arguments give
  // equal streams, so a failing seed can be replayed. The upper 16 bits are returned.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  std::vector<uint8_t> t;
  size_t produced = 0;
  for (size_t k = 0; k < tokens; ++k) {
    for (unsigned n = next() % 41; n > 0; --n, ++produced) {
      const uint8_t b = static_cast<uint8_t>(next());
      t.push_back(b);
      // A literal equal to the escape takes two token bytes but counts as one produced byte.
      if (b == escape) t.push_back(escape);
    }
    // A match needs at least one earlier byte; without this the clamp below would give distance 0.
    if (produced == 0) continue;
    const unsigned pick = next() % 4;
    size_t distance = pick == 0 ? 1 + next() % 40 : pick == 1 ? 1 + next() % 8 : 1 + next() % 5000;
    distance = std::min(distance, produced);
    const size_t lengths[] = {4, 5, 15, 16, 17, 31, 32, 33, 63, 100, 259};
    const size_t length = lengths[next() % 11];
    // For length 259 the stored value is 255: its low five bits, 31, go into the code and 255 >> 5
    // = 7 into the extension byte.
    unsigned code = static_cast<unsigned>((length - 4) & 31) << 3;
    const unsigned fieldBytes = distance - 1 < 0x100 ? 1 : distance - 1 < 0x10000 ? 2 : 3;
    code |= fieldBytes - 1;
    if (length - 4 >= 32) code |= 4;
    // The inverse of the decoder's lowering. The largest code here is 253, so the raised one still
    // fits a byte.
    if (code >= escape) ++code;
    t.push_back(escape);
    t.push_back(static_cast<uint8_t>(code));
    if (length - 4 >= 32) t.push_back(static_cast<uint8_t>((length - 4) >> 5));
    for (unsigned i = 0; i < fieldBytes; ++i) t.push_back(static_cast<uint8_t>((distance - 1) >> (8 * i)));
    produced += length;
  }
  return t;
}

TEST(ArchiveLz, WideCopiesGiveTheBytesOfAByteByByteDecoder) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const uint8_t escape = static_cast<uint8_t>(seed * 37);
    std::vector<uint8_t> tokens = RandomTokens(seed, escape, 20 + seed * 10);
    std::vector<uint8_t> expected;
    // The decoded size is whatever the reference makes of the stream.
    std::vector<uint8_t> probe = Block(0xFFFFFFFu, escape, tokens);
    // The announced size is far above what the stream can produce, so the reference reads every
    // token and fails only at the final size comparison, leaving the full output in expected.
    ASSERT_EQ(ReferenceDecode(probe, ~size_t{0}, &expected), -1);
    std::vector<uint8_t> block = Block(static_cast<uint32_t>(expected.size()), escape, tokens);
    ASSERT_EQ(ReferenceDecode(block, expected.size(), &expected), static_cast<int64_t>(expected.size()));
    std::vector<uint8_t> out(expected.size() + 64, 0xCC);
    ASSERT_EQ(DecodeArchiveLz(block.data(), block.size(), out.data(), expected.size()),
              static_cast<int64_t>(expected.size()))
        << "seed " << seed;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << "seed " << seed;
    for (size_t i = expected.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC) << "seed " << seed;
  }
}

TEST(ArchiveLz, DamagedLongBlocksFailAsTheByteByByteDecoderDoes) {
  // Valid streams with bytes overwritten, announced sizes a little off, and
  // ends cut: the decoder agrees on success or failure and never writes past
  // the destination.
  uint32_t seed = 99;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  int decodedRounds = 0;
  for (int round = 0; round < 300; ++round) {
    const uint8_t escape = static_cast<uint8_t>(next());
    std::vector<uint8_t> tokens = RandomTokens(static_cast<uint32_t>(round) + 1000, escape, 40);
    std::vector<uint8_t> good;
    ReferenceDecode(Block(0xFFFFFFFu, escape, tokens), ~size_t{0}, &good);
    // Up to three bytes are overwritten; every fourth round has none.
    for (int k = round % 4; k > 0; --k) tokens[next() % tokens.size()] = static_cast<uint8_t>(next());
    // Every fifth round loses up to seven bytes at the end. Block is built afterwards, so its
    // encoded size matches the shortened stream.
    if (round % 5 == 0) tokens.erase(tokens.end() - next() % 8, tokens.end());
    // By round modulo 3 the size is raised by 0 to 8, lowered by 0 to 8, or left exact.
    const uint32_t announced =
        static_cast<uint32_t>(good.size()) + (round % 3 == 0 ? next() % 9 : 0) - (round % 3 == 1 ? next() % 9 : 0);
    std::vector<uint8_t> block = Block(announced, escape, tokens);
    std::vector<uint8_t> expected;
    const int64_t want = ReferenceDecode(block, announced, &expected);
    std::vector<uint8_t> out(announced + 64, 0xCC);
    ASSERT_EQ(DecodeArchiveLz(block.data(), block.size(), out.data(), announced), want) << "round " << round;
    if (want >= 0) {
      ++decodedRounds;
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << "round " << round;
    }
    for (size_t i = announced; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC) << "round " << round;
  }
  // Both outcomes were met often.
  EXPECT_GT(decodedRounds, 30);
  // If nearly all rounds decoded, or nearly all failed, agreement with the reference would prove
  // little about the other outcome.
  EXPECT_LT(decodedRounds, 270);
}

TEST(ArchiveCipher, XorIsItsOwnInverseAtAnyPhase) {
  unsigned char key[kArchiveKeySize];
  MakeArchiveKey(nullptr, key);
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> copy = data;
  // Enciphering the whole at phase 0 equals enciphering pieces at their offsets.
  XorArchiveData(data.size(), data.data(), 0, key);
  // The phase is the piece's offset in the whole. The pieces start at 0, 13 and 63, and the last
  // two fall inside the twelve-byte key period, at key positions 1 and 3.
  XorArchiveData(13, copy.data(), 0, key);
  XorArchiveData(50, copy.data() + 13, 13, key);
  XorArchiveData(37, copy.data() + 63, 63, key);
  EXPECT_EQ(data, copy);
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], static_cast<uint8_t>((i * 7) ^ key[i % 12]));
}

TEST(ArchiveCipher, KeyStringsRepeatAndCut) {
  unsigned char a[kArchiveKeySize], b[kArchiveKeySize], c[kArchiveKeySize], none[kArchiveKeySize],
      empty[kArchiveKeySize];
  MakeArchiveKey("abc", a);
  // Only the first twelve characters count, and they equal "abc" repeated four times; the next
  // string differs from that in its twelfth character alone.
  MakeArchiveKey("abcabcabcabc-and-more", b);
  MakeArchiveKey("abcabcabcabd", c);
  MakeArchiveKey(nullptr, none);
  MakeArchiveKey("", empty);
  EXPECT_EQ(std::memcmp(a, b, kArchiveKeySize), 0);
  EXPECT_NE(std::memcmp(a, c, kArchiveKeySize), 0);
  EXPECT_NE(std::memcmp(a, none, kArchiveKeySize), 0);
  EXPECT_EQ(std::memcmp(none, empty, kArchiveKeySize), 0);
  // Every position has its own transform: one repeated byte gives no repeated key.
  MakeArchiveKey("aaaaaaaaaaaa", a);
  // Counts the positions that differ from the first key byte, not the number of different values,
  // so a few chance matches are allowed.
  int distinct = 0;
  for (int i = 1; i < kArchiveKeySize; ++i) distinct += a[i] != a[0];
  EXPECT_GE(distinct, 8);
}

}  // namespace
}  // namespace zt
