#include "refhost/tga.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "refhost/bands.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Byte shuffles, where the compiler can build for them and the machine has
// them (checked as the program runs).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KAVRI_TGA_SHUFFLES 1
#include <tmmintrin.h>
#define KAVRI_TARGET_SSSE3 __attribute__((target("ssse3")))
#endif

namespace refhost {

namespace {

constexpr size_t kHeaderBytes = 18;
constexpr uint8_t kTypeTrueColour = 2, kTypeTrueColourRle = 10;
constexpr int32_t kMaxPacketPixels = 128;

#if defined(KAVRI_TGA_SHUFFLES)
bool HaveShuffles() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}
#endif

// ---- Writing ----

// Pixels move a word at a time; the words are little-endian, as on every
// target (red in the low byte, alpha in the high one). A 3-byte pixel is
// written as a word whose last byte the next pixel overwrites: the buffers
// written have bytes to spare at their end, and the decoder writes a packet's
// last pixel byte by byte.
inline uint32_t Word(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}
inline void PutWord(uint8_t* p, uint32_t word) { std::memcpy(p, &word, 4); }
// Red, green, blue (and whatever follows) as blue, green, red in the low bytes, and back.
inline uint32_t SwapRedBlue3(uint32_t word) { return (word & 0xFF) << 16 | (word & 0xFF00) | (word >> 16 & 0xFF); }
inline uint32_t SwapRedBlue4(uint32_t word) { return (word & 0xFF00FF00u) | (word & 0xFF) << 16 | (word >> 16 & 0xFF); }
// Bytes past the end of what is written that the copies below may touch.
constexpr size_t kCopySlack = 16;

// A source row of grey (1 byte) or RGBA (4 bytes) pixels as the file stores
// them, in the file's order (blue, green, red, then alpha), Components bytes
// a pixel; and a pixel's key, the bytes the file keeps of it, so that two
// pixels the file would store alike have the same key.
template <int SourceComponents, int Components>
struct PixelFormat {
  static constexpr uint32_t kKeyMask = SourceComponents == 1 ? 0xFFu : Components == 4 ? 0xFFFFFFFFu : 0x00FFFFFFu;

  static uint32_t Key(const uint8_t* row, int32_t x) {
    if constexpr (SourceComponents == 1) return row[x];
    return Word(row + 4 * x) & kKeyMask;
  }

  static void Put(uint8_t* out, const uint8_t* row, int32_t x) {
    if constexpr (SourceComponents == 1) {
      PutWord(out, row[x] * 0x010101u | 0xFF000000u);
    } else {
      const uint32_t word = Word(row + 4 * x);
      PutWord(out, Components == 4 ? SwapRedBlue4(word) : SwapRedBlue3(word));
    }
  }

  // The pixels from `from` on, in the file's order (the caller's buffer has
  // room to spare at its end).
  static void Convert(const uint8_t* row, int32_t from, int32_t width, uint8_t* out) {
    for (int32_t x = from; x < width; ++x) Put(out + static_cast<size_t>(x) * Components, row, x);
  }

#if defined(KAVRI_TGA_SHUFFLES)
  // The same, a shuffle of 16 bytes at a time where it stays in the row.
  KAVRI_TARGET_SSSE3 static void ConvertShuffled(const uint8_t* row, int32_t width, uint8_t* out) {
    // Source pixels a shuffle takes, and what it takes where.
    constexpr int32_t kStep = SourceComponents == 1 ? (Components == 3 ? 5 : 4) : 4;
    const __m128i mask =
        SourceComponents == 1
            ? (Components == 3 ? _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, -1)
                               : _mm_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1))
            : (Components == 3 ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                               : _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15));
    // Grey pixels are opaque where the file keeps alpha.
    const __m128i alpha = SourceComponents == 1 && Components == 4 ? _mm_set1_epi32(static_cast<int>(0xFF000000u))
                                                                    : _mm_setzero_si128();
    int32_t x = 0;
    // Each shuffle reads 16 source bytes.
    for (; (x + 16 / SourceComponents) <= width; x += kStep)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(x) * Components),
                       _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                         row + static_cast<size_t>(x) * SourceComponents)),
                                                     mask),
                                    alpha));
    Convert(row, x, width, out);
  }
#endif
};

// Bit k of the words at `bits` on from bit `from`: 64 of them.
inline uint64_t BitsFrom(const uint64_t* bits, int32_t from) {
  const auto word = static_cast<size_t>(from) >> 6;
  const unsigned shift = static_cast<unsigned>(from) & 63;
  return bits[word] >> shift | (bits[word + 1] << 1) << (63 - shift);
}

// The first bit from `from` up to `limit` that is set in the words (with
// `invert`: clear), else limit.
inline int32_t FirstBit(const uint64_t* bits, int32_t from, int32_t limit, bool invert) {
  for (int32_t at = from; at < limit; at += 64) {
    const uint64_t word = BitsFrom(bits, at) ^ (invert ? ~uint64_t{0} : 0);
    if (word != 0) return std::min(limit, at + __builtin_ctzll(word));
  }
  return limit;
}

// Per pixel of a row, a bit each: whether it equals the pixel before it
// (sameAsLast), and the one two before (sameAsSecondLast), as the file stores
// them. Past the row's end, sameAsLast is clear and sameAsSecondLast set:
// runs end there and so do literal packets. Two words past the end are read.
template <typename Format, int SourceComponents>
void MarkEqualPixels(const uint8_t* row, int32_t width, uint64_t* sameAsLast, uint64_t* sameAsSecondLast) {
  const size_t words = (static_cast<size_t>(width) + 63) / 64 + 2;
  std::memset(sameAsLast, 0, words * 8);
  std::memset(sameAsSecondLast, 0, words * 8);
  // Up to 16 bits at bit k, a multiple of their count: within one word.
  const auto set = [](uint64_t* bits, int32_t k, uint64_t value) {
    bits[static_cast<size_t>(k) >> 6] |= value << (static_cast<unsigned>(k) & 63);
  };
  int32_t k = 0;
#if defined(__SSE2__)
  if constexpr (SourceComponents == 1) {
    // Sixteen at a time from pixel 16 on (the first two have no pixels before).
    for (k = 16; k + 16 <= width; k += 16) {
      const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
      const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k - 1));
      const __m128i secondLast = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k - 2));
      set(sameAsLast, k, static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, last))));
      set(sameAsSecondLast, k, static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, secondLast))));
    }
  } else {
    const __m128i keys = _mm_set1_epi32(static_cast<int>(Format::kKeyMask));
    for (k = 4; k + 4 <= width; k += 4) {
      const __m128i pixels = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * k)), keys);
      const __m128i last = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * (k - 1))), keys);
      const __m128i secondLast =
          _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * (k - 2))), keys);
      set(sameAsLast, k, static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(pixels, last)))));
      set(sameAsSecondLast, k,
          static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(pixels, secondLast)))));
    }
  }
  // The pixels before the vector's first and after its last.
  const int32_t vectorStart = SourceComponents == 1 ? 16 : 4;
  const int32_t vectorEnd = k > vectorStart ? k : vectorStart;
#else
  const int32_t vectorStart = 0, vectorEnd = 0;
#endif
  const auto scalar = [&](int32_t from, int32_t to) {
    for (int32_t x = std::max(from, 1); x < to; ++x) {
      const uint32_t key = Format::Key(row, x);
      if (key == Format::Key(row, x - 1)) sameAsLast[static_cast<size_t>(x) >> 6] |= uint64_t{1} << (x & 63);
      if (x >= 2 && key == Format::Key(row, x - 2))
        sameAsSecondLast[static_cast<size_t>(x) >> 6] |= uint64_t{1} << (x & 63);
    }
  };
  scalar(0, std::min(vectorStart, width));
  scalar(std::max(vectorEnd, std::min(vectorStart, width)), width);
  // Past the end.
  for (size_t word = static_cast<size_t>(width) >> 6; word < words; ++word) {
    const int32_t first = static_cast<int32_t>(word * 64);
    sameAsSecondLast[word] |= first >= width ? ~uint64_t{0} : ~uint64_t{0} << (width - first);
  }
}

// What one thread needs to encode rows: the row in the file's order (colour
// rows) and its equality bits.
struct RowScratch {
  std::unique_ptr<uint8_t[]> fileRow;
  std::unique_ptr<uint64_t[]> sameAsLast, sameAsSecondLast;

  RowScratch(int32_t width, int components) {
    const size_t words = (static_cast<size_t>(width) + 63) / 64 + 2;
    fileRow.reset(new uint8_t[static_cast<size_t>(width) * static_cast<size_t>(components) + kCopySlack]);
    sameAsLast.reset(new uint64_t[words]);
    sameAsSecondLast.reset(new uint64_t[words]);
  }
};

// One row in packets of at most 128 pixels, chosen as the general library's
// writer chooses them, so that the files are the same: two equal neighbours
// begin a run; otherwise a literal packet grows until a pixel equals the one
// two before it (that writer's test), which then ends it a pixel early. Each
// packet's end is a search of the row's equality bits, and its pixels a copy
// from the row in the file's order.
template <int SourceComponents, int Components>
uint8_t* EncodeRow(const uint8_t* row, int32_t width, RowScratch& scratch, uint8_t* out) {
  using Format = PixelFormat<SourceComponents, Components>;
  MarkEqualPixels<Format, SourceComponents>(row, width, scratch.sameAsLast.get(), scratch.sameAsSecondLast.get());
  // Colour rows are converted whole, half their pixels being in literal
  // packets; grey ones (mostly runs) a packet's pixels at a time.
  const uint8_t* file = scratch.fileRow.get();
  if constexpr (SourceComponents == 4) {
#if defined(KAVRI_TGA_SHUFFLES)
    if (HaveShuffles())
      Format::ConvertShuffled(row, width, scratch.fileRow.get());
    else
#endif
      Format::Convert(row, 0, width, scratch.fileRow.get());
  }
  const uint64_t* sameAsLast = scratch.sameAsLast.get();
  const uint64_t* sameAsSecondLast = scratch.sameAsSecondLast.get();
  for (int32_t i = 0; i < width;) {
    const int32_t limit = std::min(width, i + kMaxPacketPixels);
    const bool run = (BitsFrom(sameAsLast, i + 1) & 1) != 0;
    int32_t length, copied;
    if (run) {
      length = FirstBit(sameAsLast, i + 2, limit, true) - i;
      copied = 1;
    } else {
      const int32_t stop = FirstBit(sameAsSecondLast, i + 2, limit, false);
      length = stop < limit ? stop - i - 1 : limit - i;
      copied = length;
    }
    *out++ = static_cast<uint8_t>((run ? 0x80 : 0) | (length - 1));
    const size_t bytes = static_cast<size_t>(copied) * Components;
    if constexpr (SourceComponents == 4) {
      // Sixteen bytes at a time: the buffers have room past their ends.
      const uint8_t* from = file + static_cast<size_t>(i) * Components;
      for (size_t done = 0; done < bytes; done += 16) std::memcpy(out + done, from + done, 16);
    } else {
      for (int32_t k = 0; k < copied; ++k) Format::Put(out + static_cast<size_t>(k) * Components, row, i + k);
    }
    out += bytes;
    i += length;
  }
  return out;
}

// Source bytes encoded as one band.
constexpr size_t kBandSourceBytes = size_t{1} << 20;

// Bands of rows encoded on the machine's cores while the calling thread gives
// the finished bands to the sink in order, and encodes too while it waits.
template <int SourceComponents, int Components>
void EncodeRows(const uint8_t* pixels, int32_t width, int32_t height, TgaSink sink, void* context) {
  const size_t rowBytes = static_cast<size_t>(width) * SourceComponents;
  const auto bandRows =
      static_cast<int32_t>(std::clamp<size_t>(kBandSourceBytes / rowBytes, 1, static_cast<size_t>(height)));
  const auto bands = static_cast<size_t>((height + bandRows - 1) / bandRows);
  // A row's packets take at most one header byte per pixel more than its pixels.
  const size_t bandBound = static_cast<size_t>(bandRows) * static_cast<size_t>(width) * (Components + 1) + kCopySlack;
  const size_t makers = HardwareWorkers() - 1;
  const size_t slots = std::min(bands, 2 * (makers + 1));
  std::vector<std::unique_ptr<uint8_t[]>> buffers(slots);
  std::vector<size_t> sizes(slots, 0);
  for (auto& buffer : buffers) buffer.reset(new uint8_t[bandBound]);
  // One scratch per thread that may encode: the makers and the calling one.
  std::vector<RowScratch> scratch;
  for (size_t i = 0; i < std::min(bands, makers + 1); ++i) scratch.emplace_back(width, Components);
  RunBands(
      bands, slots, makers, MakersOnly::No,
      [&](size_t band, size_t slot, size_t thread) {
        // File rows run from the image's bottom row up.
        const int32_t first = static_cast<int32_t>(band) * bandRows;
        const int32_t last = std::min(height, first + bandRows);
        uint8_t* out = buffers[slot].get();
        for (int32_t r = first; r < last; ++r)
          out = EncodeRow<SourceComponents, Components>(pixels + static_cast<size_t>(height - 1 - r) * rowBytes, width,
                                                        scratch[thread], out);
        sizes[slot] = static_cast<size_t>(out - buffers[slot].get());
        return true;
      },
      [&](size_t, size_t slot) {
        sink(context, buffers[slot].get(), sizes[slot]);
        return true;
      });
}

// ---- Reading ----

// The file's bytes as pieces read on a thread of their own while the last
// ones are decoded. A piece keeps room before its bytes for what the one
// before left undecoded (a packet or row cut by the piece's end), so that
// the decoder always sees a step's bytes in one block.
class PieceStream {
 public:
  // unit: the most bytes one step of the decoder takes.
  PieceStream(HostFileInput& input, size_t unit)
      : input_(input), room_(unit), pieceBytes_(std::max(kReadPieceBytes, unit)) {
    slots_ = input.size > 2 * pieceBytes_ ? kPieceSlots : 1;
    kept_.reset(new uint8_t[room_ + kReadSlack]);
    for (size_t i = 0; i < slots_; ++i) {
      buffers_.emplace_back(new uint8_t[room_ + pieceBytes_ + kReadSlack]);
      sizes_.push_back(0);
    }
  }

  // Runs decode(stream) with the pieces coming in: decode calls Next for each.
  template <typename Decode>
  void Run(Decode&& decode) {
    // Pieces are read ahead on another thread when the file has several.
    RunBands(
        SIZE_MAX, slots_, slots_ > 1 ? 1 : 0, MakersOnly::Yes,
        [&](size_t, size_t slot, size_t) {
          uint8_t* into = buffers_[slot].get() + room_;
          size_t filled = 0;
          while (filled < pieceBytes_) {
            const size_t read = ReadHostFileInput(input_, into + filled, pieceBytes_ - filled);
            if (read == 0) break;
            filled += read;
          }
          sizes_[slot] = filled;
          return filled > 0;
        },
        [&](size_t, size_t slot) {
          pending_ = slot;
          return decode();
        });
  }

  // Makes the piece that came current, after the bytes kept from the one
  // before; false when no piece came.
  bool Next(const uint8_t*& from, const uint8_t*& end) {
    if (pending_ == SIZE_MAX) return false;
    uint8_t* start = buffers_[pending_].get() + room_;
    const size_t left = static_cast<size_t>(end - from);
    if (left > 0) std::memcpy(start - left, from, left);
    from = start - left;
    end = start + sizes_[pending_];
    pending_ = SIZE_MAX;
    return true;
  }

  // Keeps the bytes from `from` to `end` (less than a unit: the decoder
  // takes every whole step) apart from the pieces, whose buffers are read
  // into again.
  void Keep(const uint8_t*& from, const uint8_t*& end) {
    const size_t left = static_cast<size_t>(end - from);
    if (left > 0) std::memmove(kept_.get(), from, left);
    from = kept_.get();
    end = kept_.get() + left;
  }

 private:
  static constexpr size_t kReadPieceBytes = size_t{4} << 20;
  // Bytes after a piece that the decoder's word and vector reads may touch.
  static constexpr size_t kReadSlack = 64;
  static constexpr size_t kPieceSlots = 3;

  HostFileInput& input_;
  size_t room_, pieceBytes_, slots_;
  std::vector<std::unique_ptr<uint8_t[]>> buffers_;
  std::vector<size_t> sizes_;
  std::unique_ptr<uint8_t[]> kept_;
  size_t pending_ = SIZE_MAX;
};

// A file's rows decoded straight into the image's pixels, kept in the fewest
// components that hold every pixel stored so far (grey or colour, with or
// without alpha). A pixel that needs more widens the pixels stored before it.
// FileBytes: 3 (blue, green, red) or 4 (and alpha).
template <int FileBytes>
class TgaDecoder {
 public:
  // block holds capacity bytes, at least a byte a pixel; it grows when the
  // pixels need more.
  TgaDecoder(std::unique_ptr<uint8_t[], FreeBlock>& block, size_t capacity, int32_t width, int32_t height, bool rle,
             bool topFirst)
      : block_(block), capacity_(capacity), width_(width), height_(height), rle_(rle), topFirst_(topFirst) {}

  int Components() const { return (grey_ ? 1 : 3) + (opaque_ ? 0 : 1); }
  bool Done() const { return row_ == height_; }

  // The most bytes one step takes: a packet, or a raw file's row.
  static size_t Unit(int32_t width, bool rle) {
    return rle ? 1 + kMaxPacketPixels * FileBytes : static_cast<size_t>(width) * FileBytes;
  }

  // Decodes what the bytes hold from `at`, which moves past what was
  // decoded: less than a unit is left unless `last` (no bytes follow), when
  // a cut step is left undecoded. True once the last row is stored.
  bool Decode(const uint8_t*& at, const uint8_t* end, bool last) {
    for (;;) {
      bool widen = false;
      switch (Components()) {
        case 1: widen = Steps<1>(at, end, last); break;
        case 2: widen = Steps<2>(at, end, last); break;
        case 3: widen = Steps<3>(at, end, last); break;
        default: widen = Steps<4>(at, end, last); break;
      }
      if (!widen) return Done();
      Widen();
    }
  }

 private:
  static constexpr uint32_t kFileMask = FileBytes == 4 ? 0xFFFFFFFFu : 0x00FFFFFFu;

  int32_t ImageRow() const { return topFirst_ ? row_ : height_ - 1 - row_; }
  uint8_t* Row(int32_t y, int components) const {
    return block_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_) * static_cast<size_t>(components);
  }

  // How a file pixel misses the layout: colour where it keeps grey, alpha
  // where it keeps none.
  static bool Colour(const uint8_t* p) { return p[0] != p[1] || p[0] != p[2]; }
  static bool Translucent(const uint8_t* p) { return FileBytes == 4 && p[3] != 255; }

  // Steps from `at` in the layout of C components; true when a pixel needs
  // more (grey_ and opaque_ then name the layout it needs, and the step that
  // met it is left for the wider layout).
  template <int C>
  bool Steps(const uint8_t*& at, const uint8_t* end, bool last) {
    const uint8_t* p = at;
    const size_t unit = Unit(width_, rle_);
    uint8_t* out = Row(ImageRow(), C) + static_cast<size_t>(x_) * C;
    bool needsMore = false;
    while (row_ < height_) {
#if defined(KAVRI_TGA_SHUFFLES)
      if constexpr (FileBytes == 3 && (C == 1 || C == 3))
        if (rle_ && left_ == 0 && HaveShuffles()) ShuffledPackets<C>(p, end, out);
#endif
      const size_t available = static_cast<size_t>(end - p);
      if (available < unit && !last) break;
      int32_t count;
      if (!rle_) {
        count = width_;
        if (available < static_cast<size_t>(count) * FileBytes) break;
        if (!Literal<C>(out, p, count)) {
          needsMore = true;
          break;
        }
        p += static_cast<size_t>(count) * FileBytes;
      } else if (left_ > 0) {
        // A packet that began in the row before.
        count = std::min(left_, width_ - x_);
        if (repeating_) {
          if (!Run<C>(out, repeated_, count)) {
            needsMore = true;
            break;
          }
        } else {
          if (available < static_cast<size_t>(count) * FileBytes) break;
          if (!Literal<C>(out, p, count)) {
            needsMore = true;
            break;
          }
          p += static_cast<size_t>(count) * FileBytes;
        }
        left_ -= count;
      } else {
        if (available < 1) break;
        const uint8_t header = p[0];
        const int32_t pixels = (header & 0x7F) + 1;
        const bool run = (header & 0x80) != 0;
        const size_t bytes = 1 + static_cast<size_t>(run ? 1 : pixels) * FileBytes;
        count = std::min(pixels, width_ - x_);
        if (available < (run ? bytes : 1 + static_cast<size_t>(count) * FileBytes)) break;
        if (run ? !Run<C>(out, p + 1, count) : !Literal<C>(out, p + 1, count)) {
          needsMore = true;
          break;
        }
        if (count < pixels) {
          // It goes on into the next row.
          left_ = pixels - count;
          repeating_ = run;
          if (run) std::memcpy(repeated_, p + 1, FileBytes);
        }
        p += run ? bytes : 1 + static_cast<size_t>(count) * FileBytes;
      }
      out += static_cast<size_t>(count) * C;
      x_ += count;
      if (x_ == width_) {
        x_ = 0;
        if (++row_ < height_) out = Row(ImageRow(), C);
      }
    }
    at = p;
    return needsMore;
  }

#if defined(KAVRI_TGA_SHUFFLES)
  // The packets of a 24-bit file from p that lie wholly in the row, well
  // before its end, and fit the layout (grey or colour), a few pixels a
  // shuffle: runs and literal packets alike, a run's one pixel read again
  // where a literal's next ones are. Writes may reach a little past a
  // packet's pixels, into the row's pixels still to come; stops before any
  // packet it cannot take so, which the caller then takes.
  template <int C>
  KAVRI_TARGET_SSSE3 void ShuffledPackets(const uint8_t*& p, const uint8_t* end, uint8_t*& out) {
    static_assert(C == 1 || C == 3, "grey or colour");
    constexpr size_t kReach = 1 + kMaxPacketPixels * 3 + 16;  // the most bytes a packet's shuffles read
    // Pixels a shuffle takes from a literal, and a run's pixels a store fills.
    constexpr int32_t kLiteralStep = 5, kRunStep = C == 1 ? 16 : 5;
    const __m128i literal = C == 1 ? _mm_setr_epi8(0, 3, 6, 9, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)
                                   : _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    const __m128i run = C == 1 ? _mm_setzero_si128() : _mm_setr_epi8(2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2);
    // A grey literal's pixels: blue equal to green and red, byte 3k of each shuffle's 15.
    static const uint16_t kGreyBits[6] = {0, 0x1, 0x9, 0x49, 0x249, 0x1249};
    const uint8_t* q = p;
    uint8_t* o = out;
    int32_t x = x_;
    while (static_cast<size_t>(end - q) >= kReach) {
      const uint8_t header = q[0];
      const int32_t count = (header & 0x7F) + 1;
      if (x + count + 16 > width_) break;
      const bool repeat = (header & 0x80) != 0;
      const uint8_t* from = q + 1;
      if constexpr (C == 1) {
        // Each shuffle's pixels must be grey, or the layout must widen.
        bool grey = true;
        for (int32_t k = 0; k < (repeat ? 1 : count); k += kLiteralStep) {
          const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * k));
          const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(bytes, _mm_srli_si128(bytes, 1)),
                                             _mm_cmpeq_epi8(bytes, _mm_srli_si128(bytes, 2)));
          const unsigned wanted = kGreyBits[std::min(repeat ? 1 : count - k, kLiteralStep)];
          grey = grey && (static_cast<unsigned>(_mm_movemask_epi8(same)) & wanted) == wanted;
        }
        if (!grey) break;
      }
      const __m128i mask = repeat ? run : literal;
      const size_t fromStep = repeat ? 0 : 3 * kLiteralStep;
      const int32_t step = repeat ? kRunStep : kLiteralStep;
      for (int32_t k = 0; k < count; k += step, from += fromStep)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + static_cast<size_t>(k) * C),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), mask));
      q += repeat ? 4 : 1 + static_cast<size_t>(count) * 3;
      o += static_cast<size_t>(count) * C;
      x += count;
    }
    p = q;
    out = o;
    x_ = x;
  }
#endif

  // A run of one file pixel; false, with nothing written, when it needs more
  // than the layout keeps.
  template <int C>
  bool Run(uint8_t* out, const uint8_t* pixel, int32_t count) {
    const bool colour = Colour(pixel), translucent = Translucent(pixel);
    if ((C == 1 && (colour || translucent)) || (C == 2 && colour) || (C == 3 && translucent)) {
      grey_ = grey_ && !colour;
      opaque_ = opaque_ && !translucent;
      return false;
    }
    if constexpr (C == 1) {
      std::memset(out, pixel[0], static_cast<size_t>(count));
    } else if constexpr (C == 2) {
      const uint16_t two = static_cast<uint16_t>(pixel[0] | pixel[FileBytes - 1] << 8);
      for (int32_t k = 0; k < count; ++k) std::memcpy(out + 2 * k, &two, 2);
    } else if constexpr (C == 3) {
      // Word by word but for the last pixel, whose spare byte would land on
      // a pixel stored before.
      const uint32_t word = SwapRedBlue3(Word(pixel));
      for (int32_t k = 0; k + 1 < count; ++k) PutWord(out + 3 * k, word);
      std::memcpy(out + 3 * (count - 1), &word, 3);
    } else {
      const uint32_t word = SwapRedBlue4(Word(pixel) | ~kFileMask);
      for (int32_t k = 0; k < count; ++k) PutWord(out + 4 * k, word);
    }
    return true;
  }

  // count file pixels in a row; false when one needs more than the layout
  // keeps (what was written then is left for the wider layout to redo).
  template <int C>
  bool Literal(uint8_t* out, const uint8_t* file, int32_t count) {
    unsigned colour = 0, translucent = 0;
    if constexpr (C == 1) {
      for (int32_t k = 0; k < count; ++k, file += FileBytes) {
        out[k] = file[0];
        colour |= (file[0] ^ file[1]) | (file[0] ^ file[2]);
        translucent |= FileBytes == 4 ? file[3] ^ 255u : 0u;
      }
    } else if constexpr (C == 2) {
      for (int32_t k = 0; k < count; ++k, file += FileBytes) {
        out[2 * k] = file[0];
        out[2 * k + 1] = file[FileBytes - 1];
        colour |= (file[0] ^ file[1]) | (file[0] ^ file[2]);
      }
    } else if constexpr (C == 3) {
      for (int32_t k = 0; k + 1 < count; ++k, file += FileBytes) {
        const uint32_t word = Word(file);
        PutWord(out + 3 * k, SwapRedBlue3(word));
        translucent |= FileBytes == 4 ? (word >> 24) ^ 255u : 0u;
      }
      const uint8_t* p = file;
      uint8_t* q = out + 3 * (count - 1);
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      translucent |= FileBytes == 4 ? p[3] ^ 255u : 0u;
    } else {
      for (int32_t k = 0; k < count; ++k, file += FileBytes) PutWord(out + 4 * k, SwapRedBlue4(Word(file) | ~kFileMask));
    }
    if (colour == 0 && translucent == 0) return true;
    grey_ = grey_ && colour == 0;
    opaque_ = opaque_ && translucent == 0;
    return false;
  }

  // The pixels stored so far move to the layout grey_ and opaque_ name now,
  // which never has fewer components, last pixel first so that none is
  // overwritten before it has moved. The row under way moves whole: what it
  // holds past its stored pixels is written again.
  void Widen() {
    const int from = components_;
    const int to = Components();
    components_ = to;
    const size_t count = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    if (count * static_cast<size_t>(to) > capacity_) {
      auto* grown = static_cast<uint8_t*>(std::realloc(block_.get(), count * static_cast<size_t>(to)));
      if (grown == nullptr) throw std::bad_alloc();
      block_.release();
      block_.reset(grown);
      capacity_ = count * static_cast<size_t>(to);
    }
    if (row_ == 0 && x_ == 0) return;
    const int32_t firstRow = topFirst_ ? 0 : ImageRow();
    const int32_t lastRow = topFirst_ ? ImageRow() : height_ - 1;
    uint8_t* const pixels = block_.get();
    const size_t begin = static_cast<size_t>(firstRow) * static_cast<size_t>(width_);
    for (size_t k = (static_cast<size_t>(lastRow) + 1) * static_cast<size_t>(width_); k-- > begin;) {
      const uint8_t* p = pixels + k * static_cast<size_t>(from);
      uint8_t rgba[4];
      switch (from) {
        case 1: rgba[0] = rgba[1] = rgba[2] = p[0], rgba[3] = 255; break;
        case 2: rgba[0] = rgba[1] = rgba[2] = p[0], rgba[3] = p[1]; break;
        case 3: rgba[0] = p[0], rgba[1] = p[1], rgba[2] = p[2], rgba[3] = 255; break;
        default: std::memcpy(rgba, p, 4); break;
      }
      uint8_t* q = pixels + k * static_cast<size_t>(to);
      if (to == 2) {
        q[0] = rgba[0];
        q[1] = rgba[3];
      } else {
        std::memcpy(q, rgba, static_cast<size_t>(to));
      }
    }
  }

  std::unique_ptr<uint8_t[], FreeBlock>& block_;
  size_t capacity_;
  int32_t width_, height_;
  bool rle_, topFirst_;
  bool grey_ = true, opaque_ = true;
  int components_ = 1;  // the layout the pixels stored so far are in
  int32_t row_ = 0, x_ = 0;  // the next pixel: file row, and column
  // A packet that goes on into the next row: pixels left, and its pixel if a run.
  int32_t left_ = 0;
  bool repeating_ = false;
  uint8_t repeated_[4] = {};  // read a word at a time
};

// Decodes the rows of a file whose header was read into pixels, a piece at a
// time; the components kept, with complete false when the file ends first.
template <int FileBytes>
int ReadPixels(HostFileInput& input, bool rle, bool topFirst, int32_t width, int32_t height,
               std::unique_ptr<uint8_t[], FreeBlock>& pixels, size_t capacity, bool& complete) {
  TgaDecoder<FileBytes> decoder(pixels, capacity, width, height, rle, topFirst);
  PieceStream stream(input, TgaDecoder<FileBytes>::Unit(width, rle));
  const uint8_t* at = nullptr;
  const uint8_t* end = nullptr;
  stream.Run([&] {
    stream.Next(at, end);
    if (decoder.Decode(at, end, false)) return false;  // what follows the last row is not read
    stream.Keep(at, end);
    return true;
  });
  // What is left after the last piece.
  if (!decoder.Done()) decoder.Decode(at, end, true);
  complete = decoder.Done();
  return decoder.Components();
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool WriteTga(const uint8_t* pixels, int32_t width, int32_t height, int sourceComponents, int components,
              TgaSink sink, void* context) {
  if (width < 1 || height < 1 || width > kTgaMaxSide || height > kTgaMaxSide) return false;
  if ((sourceComponents != 1 && sourceComponents != 4) || (components != 3 && components != 4)) return false;
  const uint8_t header[kHeaderBytes] = {0,
                                        0,
                                        kTypeTrueColourRle,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        static_cast<uint8_t>(width),
                                        static_cast<uint8_t>(width >> 8),
                                        static_cast<uint8_t>(height),
                                        static_cast<uint8_t>(height >> 8),
                                        static_cast<uint8_t>(components * 8),
                                        // alpha bits; origin bottom left
                                        static_cast<uint8_t>(components == 4 ? 8 : 0)};
  sink(context, header, sizeof header);
  if (sourceComponents == 4 && components == 4) EncodeRows<4, 4>(pixels, width, height, sink, context);
  if (sourceComponents == 4 && components == 3) EncodeRows<4, 3>(pixels, width, height, sink, context);
  if (sourceComponents == 1 && components == 4) EncodeRows<1, 4>(pixels, width, height, sink, context);
  if (sourceComponents == 1 && components == 3) EncodeRows<1, 3>(pixels, width, height, sink, context);
  return true;
}

TgaRead ReadTga(HostFileInput& input, int64_t maxPixels, SpareBlock& spare, ListImage& image, std::string& error) {
  uint8_t header[kHeaderBytes];
  if (ReadHostFileInput(input, header, sizeof header) != sizeof header) return TgaRead::OtherKind;
  const uint8_t idLength = header[0], colourMapType = header[1], type = header[2];
  const bool noColourMap = std::all_of(header + 3, header + 8, [](uint8_t byte) { return byte == 0; });
  const int32_t width = Le16(header + 12), height = Le16(header + 14);
  const int bits = header[16];
  const uint8_t descriptor = header[17];
  // Origin bottom left or top left, any count of alpha bits, nothing else.
  if (idLength != 0 || colourMapType != 0 || !noColourMap || (type != kTypeTrueColour && type != kTypeTrueColourRle) ||
      (bits != 24 && bits != 32) || (descriptor & 0xD0) != 0 || width == 0 || height == 0)
    return TgaRead::OtherKind;

  const int fileBytes = bits / 8;
  const bool rle = type == kTypeTrueColourRle;
  const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (count > static_cast<uint64_t>(maxPixels)) {
    error = "an image of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels is larger than the host holds";
    return TgaRead::Failed;
  }
  // The fewest bytes that can hold the pixels: a header that claims more
  // than the file has is found out before anything is allocated.
  const uint64_t least = rle ? (count + kMaxPacketPixels - 1) / kMaxPacketPixels * (1 + fileBytes) : count * fileBytes;
  const char* const cut = "the file ends before its last pixel";
  if (input.size != 0 && input.size < kHeaderBytes + least) {
    error = cut;
    return TgaRead::Failed;
  }

  // A new block has room for every layout: its pages that no layout reaches
  // are never touched.
  std::unique_ptr<uint8_t[], FreeBlock> pixels;
  size_t capacity = count * static_cast<size_t>(fileBytes);
  if (spare.bytes >= count) {
    pixels = std::move(spare.block);
    capacity = spare.bytes;
    spare.bytes = 0;
  } else {
    pixels.reset(NewPixelBlock(capacity, false));
    if (pixels == nullptr) throw std::bad_alloc();
  }
  const bool topFirst = (descriptor & 0x20) != 0;
  bool complete = false;
  const int components = fileBytes == 3
                             ? ReadPixels<3>(input, rle, topFirst, width, height, pixels, capacity, complete)
                             : ReadPixels<4>(input, rle, topFirst, width, height, pixels, capacity, complete);
  if (!complete) {
    error = input.error.empty() ? cut : input.error;
    return TgaRead::Failed;
  }
  image.width = width;
  image.height = height;
  image.channels = fileBytes;
  image.components = components;
  if (auto* shrunk = static_cast<uint8_t*>(std::realloc(pixels.get(), count * static_cast<size_t>(components)))) {
    pixels.release();
    pixels.reset(shrunk);
  }
  image.pixels = std::move(pixels);
  return TgaRead::Read;
}

}  // namespace refhost
