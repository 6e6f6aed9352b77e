/*
 * Tests the PSD channel decoders: the header-byte RLE decoder, the two inflate backends, the
 * per-depth raw, RLE and ZIP plane readers, the byte-swap and delta kernels, and the DecodeOutcome
 * report that ReadPlane fills. Reader tests go through Read, which puts the bytes in a memory
 * file, captures stdout so printed errors can be compared exactly, and copies the plane out before
 * releasing it. Randomized rounds with fixed seeds are checked against plain oracles (a scalar RLE
 * decoder, zlib alone, scalar swap and prefix-sum loops), so a failing round reproduces on every
 * run.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "psd/channel_decoding.h"
#include "tests/support/memory_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The exact texts the decoders print, leading newline included; captured stdout is compared to one
// of these or to the empty string.
const std::string kRleError = "\n***ERROR*** [DecompressRle] Malformed RLE data encountered";
const std::string kUnzipError = "\n***ERROR*** [PsdExtract] Error while unzipping channel data.";

// Compresses at level 9 into a compressBound-sized buffer, then shrinks it to the size compress2
// reports; a non-OK result fails the calling test but the buffer is still returned.
Bytes Zlib(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }
// Concatenates in order: Join({{127}, literal128}) is a 129-byte stream whose header 127 asks for
// 128 literals.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct RleCase {
  const char* name;
  Bytes source;
  size_t destinationSize;
  Bytes expected;  // the whole destination afterwards
  // True when kRleError must be printed; the destination is still compared, so what decoded before
  // the error stays and the rest keeps its zero fill.
  bool malformed;
};

// Headers follow the rule the reference decoder below uses: h < 128 copies h + 1 literals, h > 128
// repeats the next byte 257 - h times, 128 does nothing; so 255 repeats twice and 129 repeats 128
// times.
TEST(DecompressRle, HeadersRunsAndBounds) {
  Bytes literal128(128);
  for (size_t i = 0; i < 128; ++i) literal128[i] = static_cast<uint8_t>(i * 3);
  // Filling the destination exactly is not malformed even with source bytes left; with a zero-byte
  // destination no header is read at all, so {3} passes without a message.
  const RleCase cases[] = {
      {"128 is a no-op", {128, 0, 7}, 1, {7}, false},
      {"127 copies 128 literals", Join({{127}, literal128}), 128, literal128, false},
      {"129 repeats 128 times", {129, 9}, 128, Repeat(9, 128), false},
      {"255 repeats twice", {255, 4}, 2, {4, 4}, false},
      // Rows of 3 decoded as one stream: the literal and the last run cross row borders.
      {"runs cross rows", {255, 1, 1, 2, 3, 255, 5}, 6, {1, 1, 2, 3, 5, 5}, false},
      {"ends exactly when full", {1, 10, 11}, 2, {10, 11}, false},
      {"ends at a run border early", {1, 10, 11}, 5, {10, 11, 0, 0, 0}, true},
      {"literal past the source end", {4, 10, 11}, 5, {10, 11, 0, 0, 0}, true},
      {"repeat without its value", {0, 8, 253}, 4, {8, 0, 0, 0}, true},
      {"literal past the destination", {3, 1, 2, 3, 4}, 2, {1, 2}, true},
      {"run past the destination", {250, 6}, 3, {6, 6, 6}, true},
      {"empty source", {}, 2, {0, 0}, true},
      {"empty destination", {3}, 0, {}, false},
  };
  for (const RleCase& c : cases) {
    // The decoder is told only destinationSize, so any write past it changes one of the 16 guard
    // bytes; the zero fill shows which destination bytes were never written.
    Bytes destination(c.destinationSize + 16, 0xEE);  // guard bytes after the destination
    CaptureStdout();
    psd::DecompressRle(c.source.data(), static_cast<uint32_t>(c.source.size()), destination.data(),
                       static_cast<uint32_t>(c.destinationSize));
    const std::string output = GetCapturedStdout();
    EXPECT_EQ(Bytes(destination.begin(), destination.begin() + c.destinationSize), c.expected) << c.name;
    EXPECT_EQ(Bytes(destination.begin() + c.destinationSize, destination.end()), Repeat(0xEE, 16)) << c.name;
    EXPECT_EQ(output, c.malformed ? kRleError : "") << c.name;
  }
}

// The fast path (long runs and literals far from both ends) against a plain
// decoder, including streams cut at every kind of place.
TEST(DecompressRle, LongStreamsMatchAPlainDecoder) {
  // Seed 7 makes every run draw the same 200 streams.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    Bytes source;
    // One to 60 headers, each followed by its payload: h + 1 literals for h < 128, one value for h
    // > 128, nothing for 128.
    const int runs = 1 + static_cast<int>(random() % 60);
    for (int r = 0; r < runs; ++r) {
      const uint8_t header = static_cast<uint8_t>(random());
      source.push_back(header);
      const int payload = header < 128 ? header + 1 : header > 128 ? 1 : 0;
      for (int i = 0; i < payload; ++i) source.push_back(static_cast<uint8_t>(random()));
    }
    // Every third round cuts the stream at a random point from 0 to its full length, so it may end
    // inside a literal, before a repeat's value or between headers.
    if (round % 3 == 0) source.resize(random() % (source.size() + 1));
    // The destination size is drawn apart from what the stream decodes to, so both running short
    // and overrunning occur.
    const uint32_t size = static_cast<uint32_t>(random() % 4000);
    Bytes expected(size, 0);
    size_t read = 0, written = 0;
    bool malformed = false;
    // Running out of source before the destination is full is malformed; source left over once it
    // is full is neither read nor reported.
    while (written < size) {
      if (read >= source.size()) {
        malformed = true;
        break;
      }
      const uint8_t h = source[read++];
      if (h < 128) {
        for (int i = 0; i <= h; ++i) {
          // A literal stops at whichever end comes first, and either end is malformed; the bytes
          // that fit are kept.
          if (read >= source.size() || written >= size) {
            malformed = true;
            break;
          }
          expected[written++] = source[read++];
        }
      } else if (h > 128) {
        if (read >= source.size()) {
          malformed = true;
          break;
        }
        const uint8_t v = source[read++];
        for (int i = 0; i < 257 - h; ++i) {
          if (written >= size) {
            malformed = true;
            break;
          }
          expected[written++] = v;
        }
      }
      // Header 128 matches neither branch and simply moves to the next header.
      if (malformed) break;
    }
    // Filled with 0xAB rather than zero: expected holds zeros wherever nothing decoded, so the
    // decoder must clear every byte it does not write.
    Bytes destination(size, 0xAB);
    CaptureStdout();
    psd::DecompressRle(source.data(), static_cast<uint32_t>(source.size()), destination.data(), size);
    const std::string output = GetCapturedStdout();
    ASSERT_EQ(destination, expected) << "round " << round;
    ASSERT_EQ(output, malformed ? kRleError : "") << "round " << round;
  }
}

struct InflateCase {
  const char* name;
  Bytes stream;
  // Size of the destination given to the backend; success returns the decompressed count, not
  // this.
  size_t room;
  bool fails;
  Bytes expected;  // the destination afterwards
};

// Every case runs through both backends with the same expectations: spare room after the data is
// zeroed, a stream longer than the room keeps its first bytes and fails, and a header that is
// refused leaves all zeros over the 0xCC fill.
TEST(InflateBuffer, OutcomesOfBothBackends) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes good = Zlib(data);
  Bytes badAdler = good;
  badAdler.back() ^= 1;
  Bytes badHeader = good;
  badHeader[1] ^= 1;  // (CMF·256 + FLG) no longer divisible by 31
  Bytes dictionary = good;
  // Sets the preset-dictionary bit and clears the check bits; the next line adds what makes
  // CMF·256 + FLG divisible by 31 again, so only the dictionary flag can make the stream fail.
  dictionary[1] = static_cast<uint8_t>((dictionary[1] | 0x20) & 0xE0);
  dictionary[1] = static_cast<uint8_t>(dictionary[1] + (31 - (dictionary[0] * 256 + dictionary[1]) % 31));
  // Drops three of the four Adler-32 trailer bytes, so all eight data bytes can come out while the
  // check cannot be made.
  const Bytes truncated(good.begin(), good.end() - 3);
  const InflateCase cases[] = {
      {"exact room", good, 8, false, data},
      {"more room: the rest is cleared", good, 11, false, Join({data, {0, 0, 0}})},
      {"too long: the first bytes", good, 5, true, {1, 2, 3, 4, 5}},
      {"wrong Adler-32", badAdler, 8, true, data},
      {"bad header check", badHeader, 8, true, Repeat(0, 8)},
      {"preset dictionary", dictionary, 8, true, Repeat(0, 8)},
      {"input ends early", truncated, 8, true, data},
      {"empty input", {}, 4, true, Repeat(0, 4)},
  };
  for (const InflateCase& c : cases) {
    for (int backend = 0; backend < 2; ++backend) {
      Bytes destination(c.room, 0xCC);
      const uint64_t result = backend == 0 ? psd::InflateBuffer(destination.data(), c.room, c.stream.data(), c.stream.size())
                                           : psd::InflateBufferZlib(destination.data(), c.room, c.stream.data(),
                                                                    c.stream.size());
      EXPECT_EQ(result == psd::kInflateFailed, c.fails) << c.name << " backend " << backend;
      if (!c.fails) {
        // A success returns the decompressed length, 8, also with 11 bytes of room.
        EXPECT_EQ(result, data.size()) << c.name;
      }
      // After a truncated stream the destination is not compared; only the failure is required.
      if (std::string(c.name) != "input ends early") {
        EXPECT_EQ(destination, c.expected) << c.name << " backend " << backend;
      }
    }
  }
}

// Corrupted streams decode to the same result and bytes through the chosen
// backend as through zlib alone.
TEST(InflateBuffer, BackendsAgreeOnDamagedStreams) {
  std::mt19937 random(11);
  Bytes data(5000);
  // Values step every seven bytes with two random low bits, giving a stream that is compressed but
  // not trivial to damage harmlessly.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i / 7) ^ (random() % 4));
  const Bytes good = Zlib(data);
  for (int round = 0; round < 400; ++round) {
    Bytes stream = good;
    const int flips = 1 + static_cast<int>(random() % 3);
    // One to three single-bit flips at random positions.
    for (int f = 0; f < flips; ++f) stream[random() % stream.size()] ^= static_cast<uint8_t>(1 << (random() % 8));
    if (round % 4 == 0) stream.resize(random() % stream.size());
    // Every fifth round has 100 bytes too little room; the others have exact room or one spare
    // byte, by parity.
    const size_t room = round % 5 == 0 ? data.size() - 100 : data.size() + (round % 2);
    // Different fills, 0x11 and 0x22, make the buffers differ wherever a backend leaves a byte
    // untouched, so both must write or clear every byte of room.
    Bytes a(room, 0x11), b(room, 0x22);
    const uint64_t ra = psd::InflateBuffer(a.data(), room, stream.data(), stream.size());
    const uint64_t rb = psd::InflateBufferZlib(b.data(), room, stream.data(), stream.size());
    ASSERT_EQ(ra, rb) << "round " << round;
    ASSERT_EQ(a, b) << "round " << round;
  }
}

// A channel's data in a memory file, read by one reader.
struct ReadResult {
  Bytes plane;
  bool isNull;
  // The cursor offset afterwards, checked also when the reader returns null.
  uint64_t cursorEnd;
  // How many reads the memory file served, so a test can require that nothing was read.
  int reads;
  std::string output;
};

// Runs one reader from offset 0 over a fresh allocator and memory file with stdout captured,
// requires any plane to be 16-byte aligned, and copies planeBytes out before the plane goes back
// to the allocator.
template <typename Reader>
ReadResult Read(const Bytes& data, uint32_t planeBytes, Reader reader) {
  psd::MallocAllocator allocator;
  kavri_test::MemoryFile file(&allocator, data);
  psd::FileCursor cursor{&file, 0};
  CaptureStdout();
  void* plane = reader(cursor, &allocator);
  ReadResult result{{}, plane == nullptr, cursor.offset, file.readCount, GetCapturedStdout()};
  if (plane != nullptr) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(plane) % 16, 0u);
    const auto* p = static_cast<const uint8_t*>(plane);
    result.plane.assign(p, p + planeBytes);
  }
  allocator.ReleaseBlock(plane);
  return result;
}

TEST(RleReaders, NullCasesAndCursor) {
  // Height 0: nothing read at all.
  ReadResult r = Read({0, 5, 1, 2}, 0, [](psd::FileCursor& c, psd::Allocator* a) { return psd::ReadRlePlane8(c, a, 4, 0); });
  EXPECT_TRUE(r.isNull);
  EXPECT_EQ(r.cursorEnd, 0u);
  EXPECT_EQ(r.reads, 0);
  // All counts 0: null, the cursor past the 2·H count bytes.
  r = Read({0, 0, 0, 0, 0, 0, 9, 9}, 0, [](psd::FileCursor& c, psd::Allocator* a) { return psd::ReadRlePlane8(c, a, 4, 3); });
  EXPECT_TRUE(r.isNull);
  EXPECT_EQ(r.cursorEnd, 6u);
  EXPECT_EQ(r.output, "");
}

TEST(RleReaders, DepthsAndByteOrder) {
  // Two rows, each a run and a literal; row counts 4 and 3.
  const Bytes rows8 = {0, 4, 0, 3, 255, 7, 0, 9, 1, 1, 2};
  // Row one: 255,7 gives 7,7 and 0,9 gives 9; row two: header 1 gives the literal 1,2, one byte
  // short of width 3.
  ReadResult r = Read(rows8, 6, [](psd::FileCursor& c, psd::Allocator* a) { return psd::ReadRlePlane8(c, a, 3, 2); });
  EXPECT_EQ(r.plane, (Bytes{7, 7, 9, 1, 2, 0}));  // the second row is one byte short: malformed, cleared
  EXPECT_EQ(r.output, kRleError);
  // 11 is 4 count bytes plus the 4 and 3 row bytes the counts name, whatever those rows decoded
  // to.
  EXPECT_EQ(r.cursorEnd, 11u);

  // 16 bits: big-endian 0x1234, 0xABCD in one literal.
  r = Read({0, 5, 3, 0x12, 0x34, 0xAB, 0xCD}, 4,
           [](psd::FileCursor& c, psd::Allocator* a) { return psd::ReadRlePlane16(c, a, 2, 1); });
  // Samples are stored in host order; these expected bytes are those of a little-endian host.
  EXPECT_EQ(r.plane, (Bytes{0x34, 0x12, 0xCD, 0xAB}));
  // 32 bits: 1.0f as a literal run 3F 80 then a repeat of two 00.
  r = Read({0, 5, 1, 0x3F, 0x80, 255, 0}, 4,
           [](psd::FileCursor& c, psd::Allocator* a) { return psd::ReadRlePlane32(c, a, 1, 1); });
  float value;
  std::memcpy(&value, r.plane.data(), 4);
  EXPECT_EQ(value, 1.0f);
}

TEST(RawReaders, ByteOrderAndShortFiles) {
  ReadResult r = Read({0x12, 0x34}, 2, [](psd::FileCursor& c, psd::Allocator* a) { return psd::ReadRawPlane16(c, a, 1, 1); });
  uint16_t sample;
  std::memcpy(&sample, r.plane.data(), 2);
  EXPECT_EQ(sample, 0x1234);
  r = Read({0x40, 0, 0, 0, 0xBF, 0x80, 0, 0}, 8,
           [](psd::FileCursor& c, psd::Allocator* a) { return psd::ReadRawPlane32(c, a, 2, 1); });
  float values[2];
  std::memcpy(values, r.plane.data(), 8);
  EXPECT_EQ(values[0], 2.0f);
  EXPECT_EQ(values[1], -1.0f);
  // The file ends inside the plane: what is missing reads as zero.
  r = Read({1, 2, 3}, 6, [](psd::FileCursor& c, psd::Allocator* a) { return psd::ReadRawPlane8(c, a, 3, 2); });
  EXPECT_EQ(r.plane, (Bytes{1, 2, 3, 0, 0, 0}));
  // The cursor moves past the whole 6-byte plane although the file held only 3.
  EXPECT_EQ(r.cursorEnd, 6u);
}

TEST(ZipReaders, PredictionExamplesAndFailures) {
  // Each row is summed from its left end: 10,5,250 becomes 10,15,9 (265 wraps to 9) and 1,1,1
  // becomes 1,2,3.
  ReadResult r = Read(Zlib({10, 5, 250, 1, 1, 1}), 6, [](psd::FileCursor& c, psd::Allocator* a) {
    return psd::ReadZipDeltaPlane8(c, a, 3, 2, static_cast<uint32_t>(Zlib({10, 5, 250, 1, 1, 1}).size()));
  });
  EXPECT_EQ(r.plane, (Bytes{10, 15, 9, 1, 2, 3}));

  // Big-endian deltas 0x0001 and 0xFFFF: the second sums to 0x10000, which wraps to 0.
  const Bytes delta16 = Zlib({0x00, 0x01, 0xFF, 0xFF});
  r = Read(delta16, 4, [&](psd::FileCursor& c, psd::Allocator* a) {
    return psd::ReadZipDeltaPlane16(c, a, 2, 1, static_cast<uint32_t>(delta16.size()));
  });
  uint16_t samples16[2];
  std::memcpy(samples16, r.plane.data(), 4);
  EXPECT_EQ(samples16[0], 1);
  EXPECT_EQ(samples16[1], 0);

  // The row bytes are prefix-summed to 3F 40 80 00 00 00 00 00, then read as byte planes, most
  // significant first: value 0 takes 3F 80 00 00 (1.0f), value 1 takes 40 00 00 00 (2.0f).
  const Bytes delta32 = Zlib({0x3F, 0x01, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00});
  r = Read(delta32, 8, [&](psd::FileCursor& c, psd::Allocator* a) {
    return psd::ReadZipDeltaPlane32(c, a, 2, 1, static_cast<uint32_t>(delta32.size()));
  });
  float floats[2];
  std::memcpy(floats, r.plane.data(), 8);
  EXPECT_EQ(floats[0], 1.0f);
  EXPECT_EQ(floats[1], 2.0f);

  // A wrong Adler-32: the message, and the plane all the same.
  Bytes bad = Zlib({1, 2, 3, 4});
  bad.back() ^= 0x40;
  r = Read(bad, 4, [&](psd::FileCursor& c, psd::Allocator* a) {
    return psd::ReadZipPlane8(c, a, 2, 2, static_cast<uint32_t>(bad.size()));
  });
  EXPECT_FALSE(r.isNull);
  EXPECT_EQ(r.output, kUnzipError);
  // The inflated bytes are kept although the check failed.
  EXPECT_EQ(r.plane, (Bytes{1, 2, 3, 4}));

  // Too long: the first W·H·B bytes, byte-swapped at 16 bits.
  const Bytes tooLong = Zlib({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
  r = Read(tooLong, 4, [&](psd::FileCursor& c, psd::Allocator* a) {
    return psd::ReadZipPlane16(c, a, 2, 1, static_cast<uint32_t>(tooLong.size()));
  });
  EXPECT_EQ(r.output, kUnzipError);
  // The stream holds six bytes for a four-byte plane; the first four are kept and each 16-bit pair
  // swapped.
  EXPECT_EQ(r.plane, (Bytes{0x34, 0x12, 0x78, 0x56}));

  // Short but valid: no message, the rest is zero.
  const Bytes shortStream = Zlib({7, 7});
  r = Read(shortStream, 4, [&](psd::FileCursor& c, psd::Allocator* a) {
    return psd::ReadZipPlane8(c, a, 4, 1, static_cast<uint32_t>(shortStream.size()));
  });
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.plane, (Bytes{7, 7, 0, 0}));

  // Compressed bytes for an empty rectangle: no plane, the cursor past them.
  r = Read(shortStream, 0, [&](psd::FileCursor& c, psd::Allocator* a) {
    return psd::ReadZipPlane8(c, a, 0, 5, static_cast<uint32_t>(shortStream.size()));
  });
  EXPECT_TRUE(r.isNull);
  // The cursor moves past the zipBytes given even when no plane is made.
  EXPECT_EQ(r.cursorEnd, shortStream.size());
}

// Sizes from untrusted rectangles never wrap, and never ask for far more than
// the file's data could decode to.
TEST(Readers, RefuseUnjustifiedPlanes) {
  const std::string wraps =
      "\n***ASSERT FAILED*** A plane of 65536 x 65536 samples needs 4294967296 bytes, more than 32 bits can count; the "
      "channel gets no plane.";
  // 65536 × 65536 one-byte samples is 2^32 bytes, one more than 32 bits can count.
  ReadResult r = Read(Bytes(64, 1), 0, [](psd::FileCursor& c, psd::Allocator* a) { return psd::ReadRawPlane8(c, a, 65536, 65536); });
  EXPECT_TRUE(r.isNull);
  EXPECT_EQ(r.output, wraps);
  // The cursor still moves by the full 64-bit plane size, far past the 64 bytes the file has.
  EXPECT_EQ(r.cursorEnd, uint64_t{1} << 32);
  // 40000 × 40000 at 32 bits wraps a 32-bit product to a small number.
  r = Read(Bytes(64, 1), 0, [](psd::FileCursor& c, psd::Allocator* a) { return psd::ReadRawPlane32(c, a, 40000, 40000); });
  EXPECT_TRUE(r.isNull);
  EXPECT_NE(r.output.find("more than 32 bits can count"), std::string::npos);

  const Bytes stream = Zlib({1, 2, 3});
  // 30000 × 30000 bytes fits in 32 bits, but is refused against a stream of a few bytes.
  r = Read(stream, 0, [&](psd::FileCursor& c, psd::Allocator* a) {
    return psd::ReadZipPlane8(c, a, 30000, 30000, static_cast<uint32_t>(stream.size()));
  });
  EXPECT_TRUE(r.isNull);
  EXPECT_NE(r.output.find("far more than its data in the file can decode to"), std::string::npos);
  // Row counts claiming 65535 bytes per row in a 10-byte file.
  r = Read({0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6}, 0,
           [](psd::FileCursor& c, psd::Allocator* a) { return psd::ReadRlePlane8(c, a, 30000, 2); });
  EXPECT_TRUE(r.isNull);
  // Past the 4 count bytes and both claimed rows of 65535 bytes, although no plane was made.
  EXPECT_EQ(r.cursorEnd, 4u + 2 * 65535);
}

// The vector kernels against plain loops, at lengths around their block sizes.
TEST(ByteOrderAndDeltas, MatchPlainLoops) {
  std::mt19937 random(3);
  psd::MallocAllocator allocator;
  // Widths 1 to 20 one by one, then 27 to 69 in steps of 7.
  for (uint32_t width = 1; width < 70; width += (width < 20 ? 1 : 7)) {
    const uint32_t height = 3;
    // One buffer of width·height·4 bytes serves every kernel: as 16-bit samples it is width·2 by
    // height, as 32-bit ones width by height.
    Bytes input(width * height * 4);
    for (uint8_t& b : input) b = static_cast<uint8_t>(random());

    Bytes swapped16 = input, swapped32 = input, delta8 = input, delta16 = input, delta32 = input;
    psd::SwapBytes16InPlace(swapped16.data(), width, height * 2);
    psd::SwapBytes32InPlace(swapped32.data(), width, height);
    psd::DecodeDeltaPlane8(delta8.data(), width * 4, height);
    psd::DecodeDeltaPlane16(delta16.data(), width * 2, height);
    psd::DecodeDeltaPlanes32(&allocator, delta32.data(), width, height);

    Bytes e16 = input, e32 = input, e8 = input, ed16 = input, ed32 = input;
    for (size_t i = 0; i < input.size(); i += 2) std::swap(e16[i], e16[i + 1]);
    for (size_t i = 0; i < input.size(); i += 4) {
      std::swap(e32[i], e32[i + 3]);
      std::swap(e32[i + 1], e32[i + 2]);
    }
    const uint32_t rowBytes = width * 4;
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* row8 = e8.data() + y * rowBytes;
      for (uint32_t x = 1; x < rowBytes; ++x) row8[x] = static_cast<uint8_t>(row8[x] + row8[x - 1]);
      uint8_t* row16 = ed16.data() + y * rowBytes;
      uint16_t previous = 0;
      for (uint32_t x = 0; x < width * 2; ++x) {
        // Each sample is read big-endian and added to the previous decoded one, then stored in
        // host order, so the 16-bit kernel swaps and sums in one pass.
        const uint16_t v = static_cast<uint16_t>((row16[2 * x] << 8 | row16[2 * x + 1]) + (x > 0 ? previous : 0));
        std::memcpy(row16 + 2 * x, &v, 2);
        previous = v;
      }
      uint8_t* row32 = ed32.data() + y * rowBytes;
      // The 32-bit oracle sums the whole row's bytes, then gathers four byte planes of width bytes
      // each, the first plane giving each value's most significant byte.
      Bytes summed(row32, row32 + rowBytes);
      for (uint32_t i = 1; i < rowBytes; ++i) summed[i] = static_cast<uint8_t>(summed[i] + summed[i - 1]);
      for (uint32_t x = 0; x < width; ++x) {
        row32[4 * x] = summed[3 * width + x];
        row32[4 * x + 1] = summed[2 * width + x];
        row32[4 * x + 2] = summed[width + x];
        row32[4 * x + 3] = summed[x];
      }
    }
    ASSERT_EQ(swapped16, e16) << width;
    ASSERT_EQ(swapped32, e32) << width;
    ASSERT_EQ(delta8, e8) << width;
    ASSERT_EQ(delta16, ed16) << width;
    ASSERT_EQ(delta32, ed32) << width;
  }
}

// What each reader tells of how completely its data decoded.
struct OutcomeCase {
  const char* name;
  uint16_t code;
  uint32_t depth, width, height;
  Bytes data;          // after the compression code: the whole file
  uint32_t zipBytes;   // the ZIP readers' compressed size
  // bytesRead counts what the reader asked of the file, bytesMissing the part of it past the
  // file's end, decodedBytes what came out when nothing was malformed.
  uint64_t bytesRead, bytesMissing, decodedBytes;
  bool malformed;
};

TEST(DecodeOutcome, WhatEachReaderTellsOfItsData) {
  const Bytes zip = Zlib({1, 2, 3, 4, 5, 6});
  Bytes badAdler = zip;
  badAdler.back() ^= 1;
  const Bytes shortZip = Zlib({1, 2});
  const Bytes cutZip(zip.begin(), zip.end() - 4);
  // Traces: raw at 16 bits asks 4 bytes of a 3-byte file, so 4 read, 1 missing, 3 decoded; RLE
  // with height 2 finds only one of its two counts, so 2 missing count bytes plus the 2 row bytes
  // that count names make 4; every malformed case reports 0 decoded.
  const OutcomeCase cases[] = {
      {"raw, whole", 0, 8, 3, 2, {1, 2, 3, 4, 5, 6}, 0, 6, 0, 6, false},
      {"raw, the file ends inside", 0, 16, 2, 1, {1, 2, 3}, 0, 4, 1, 3, false},
      {"RLE, whole", 1, 8, 3, 1, {0, 4, 2, 1, 2, 3}, 0, 6, 0, 3, false},
      {"RLE, runs out", 1, 8, 3, 1, {0, 3, 1, 1, 2}, 0, 5, 0, 0, true},
      {"RLE, the file ends in the counts", 1, 8, 1, 2, {0, 2}, 0, 6, 4, 0, true},
      {"ZIP, whole", 2, 8, 3, 2, zip, static_cast<uint32_t>(zip.size()), zip.size(), 0, 6, false},
      {"ZIP, wrong Adler-32", 2, 8, 3, 2, badAdler, static_cast<uint32_t>(badAdler.size()), badAdler.size(), 0, 0,
       true},
      {"ZIP, a valid stream too short", 3, 8, 3, 2, shortZip, static_cast<uint32_t>(shortZip.size()), shortZip.size(),
       0, 2, false},
      {"ZIP, the file ends inside", 2, 8, 3, 2, cutZip, static_cast<uint32_t>(zip.size()), zip.size(), 4, 0, true},
  };
  for (const OutcomeCase& c : cases) {
    psd::MallocAllocator allocator;
    kavri_test::MemoryFile file(&allocator, c.data);
    psd::FileCursor cursor{&file, 0};
    psd::DecodeOutcome outcome;
    CaptureStdout();
    void* plane = psd::ReadPlane(cursor, &allocator, c.code, c.depth, c.width, c.height, c.zipBytes, &outcome);
    GetCapturedStdout();
    EXPECT_NE(plane, nullptr) << c.name;
    // Width·height·depth/8, e.g. 2 × 1 at 16 bits is 4 bytes.
    EXPECT_EQ(outcome.planeBytes, uint64_t{c.width} * c.height * c.depth / 8) << c.name;
    EXPECT_EQ(outcome.bytesRead, c.bytesRead) << c.name;
    EXPECT_EQ(outcome.bytesMissing, c.bytesMissing) << c.name;
    EXPECT_EQ(outcome.decodedBytes, c.decodedBytes) << c.name;
    EXPECT_EQ(outcome.malformed, c.malformed) << c.name;
    // filled stays false for every reader and outcome in this table.
    EXPECT_FALSE(outcome.filled) << c.name;
    allocator.ReleaseBlock(plane);
  }
}

}  // namespace
