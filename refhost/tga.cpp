#include "refhost/tga.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace refhost {

namespace {

constexpr size_t kHeaderBytes = 18;
constexpr uint8_t kTypeTrueColour = 2, kTypeTrueColourRle = 10;
constexpr int32_t kMaxPacketPixels = 128;
// Bytes gathered before they go to the sink, and read from the file at a time.
constexpr size_t kPieceBytes = size_t{1} << 20;

// ---- Writing ----

// A source pixel as the file stores it: Key holds the bytes written, so that
// two pixels the file would store alike have the same key; Put writes one in
// the file's order (blue, green, red, then alpha).
template <int SourceComponents, int Components>
struct PixelFormat;

// Pixels move a word at a time; the words are little-endian, as on every
// target (red in the low byte, alpha in the high one). A 3-byte pixel is
// written as a word whose last byte the next pixel overwrites: the encoder's
// buffer has bytes to spare at its end, and the decoder writes a row's last
// pixel byte by byte.
inline uint32_t Word(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}
inline void PutWord(uint8_t* p, uint32_t word) { std::memcpy(p, &word, 4); }
// Red, green, blue (and whatever follows) as blue, green, red in the low bytes, and back.
inline uint32_t SwapRedBlue3(uint32_t word) { return (word & 0xFF) << 16 | (word & 0xFF00) | (word >> 16 & 0xFF); }
inline uint32_t SwapRedBlue4(uint32_t word) { return (word & 0xFF00FF00u) | (word & 0xFF) << 16 | (word >> 16 & 0xFF); }
constexpr size_t kWordSlack = 4;

template <int Components>
struct RgbaFormat {
  static constexpr int kSourceBytes = 4;
  static constexpr uint32_t kKeyMask = Components == 4 ? 0xFFFFFFFFu : 0x00FFFFFFu;
  static uint32_t Key(const uint8_t* row, int32_t x) {
    return Word(row + 4 * x) & kKeyMask;
  }
  static uint8_t* Put(uint8_t* out, const uint8_t* row, int32_t x) {
    const uint32_t word = Word(row + 4 * x);
    PutWord(out, Components == 4 ? SwapRedBlue4(word) : SwapRedBlue3(word));
    return out + Components;
  }
};
template <>
struct PixelFormat<4, 4> : RgbaFormat<4> {};
template <>
struct PixelFormat<4, 3> : RgbaFormat<3> {};

template <int Components>
struct GreyFormat {
  static constexpr int kSourceBytes = 1;
  static uint32_t Key(const uint8_t* row, int32_t x) { return row[x]; }
  static uint8_t* Put(uint8_t* out, const uint8_t* row, int32_t x) {
    PutWord(out, row[x] * 0x010101u | 0xFF000000u);
    return out + Components;
  }
};
template <>
struct PixelFormat<1, 3> : GreyFormat<3> {};
template <>
struct PixelFormat<1, 4> : GreyFormat<4> {};

// The first position from `from` to `end` whose flag (a byte, 0 or 0xFF)
// is `value`, else end; eight flags a word (the flags run on for 8 bytes
// past end).
inline int32_t Find(const uint8_t* flags, int32_t from, int32_t end, bool value) {
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  for (int32_t at = from; at < end; at += 8) {
    uint64_t word;
    std::memcpy(&word, flags + at, 8);
    const uint64_t found = (value ? word : ~word) & kHighBits;
    if (found != 0) return std::min(end, at + __builtin_ctzll(found) / 8);
  }
  return end;
}

// sameAsLast[k] and sameAsSecondLast[k]: whether pixel k equals pixel k - 1
// and k - 2 as the file stores them, 0 or 0xFF; from k = 2 on.
template <typename Format>
void MarkEqualPixels(const uint8_t* row, int32_t width, uint8_t* sameAsLast, uint8_t* sameAsSecondLast) {
  int32_t k = 2;
#if defined(__SSE2__)
  if constexpr (Format::kSourceBytes == 1) {
    for (; k + 16 <= width; k += 16) {
      const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
      const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k - 1));
      const __m128i secondLast = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k - 2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sameAsLast + k), _mm_cmpeq_epi8(pixels, last));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sameAsSecondLast + k), _mm_cmpeq_epi8(pixels, secondLast));
    }
  } else {
    const __m128i keys = _mm_set1_epi32(static_cast<int>(Format::kKeyMask));
    for (; k + 4 <= width; k += 4) {
      const __m128i pixels = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * k)), keys);
      const __m128i last = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * (k - 1))), keys);
      const __m128i secondLast =
          _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * (k - 2))), keys);
      const __m128i one = _mm_cmpeq_epi32(pixels, last), two = _mm_cmpeq_epi32(pixels, secondLast);
      // Four flags of each as bytes: the low eight of the two packed.
      const __m128i both = _mm_packs_epi16(_mm_packs_epi32(one, two), _mm_setzero_si128());
      const uint64_t flags = static_cast<uint64_t>(_mm_cvtsi128_si64(both));
      std::memcpy(sameAsLast + k, &flags, 4);
      const uint32_t second = static_cast<uint32_t>(flags >> 32);
      std::memcpy(sameAsSecondLast + k, &second, 4);
    }
  }
#endif
  for (; k < width; ++k) {
    const uint32_t key = Format::Key(row, k);
    sameAsLast[k] = key == Format::Key(row, k - 1) ? 0xFF : 0;
    sameAsSecondLast[k] = key == Format::Key(row, k - 2) ? 0xFF : 0;
  }
}

// One row in packets of at most 128 pixels, chosen as the general library's
// writer chooses them, so that the files are the same: two equal neighbours
// begin a run; otherwise a literal packet grows until a pixel equals the one
// two before it (that writer's test), which then ends it a pixel early.
// With each pixel marked equal or not to the two before it, each packet's
// end is one search.
template <typename Format>
uint8_t* EncodeRow(const uint8_t* row, int32_t width, uint8_t* sameAsLast, uint8_t* sameAsSecondLast,
                   uint8_t* out) {
  if (width > 1) sameAsLast[1] = Format::Key(row, 1) == Format::Key(row, 0) ? 0xFF : 0;
  MarkEqualPixels<Format>(row, width, sameAsLast, sameAsSecondLast);
  for (int32_t i = 0; i < width;) {
    const int32_t limit = std::min(width, i + kMaxPacketPixels);
    if (i + 1 < width && sameAsLast[i + 1]) {
      const int32_t length = Find(sameAsLast, i + 2, limit, false) - i;
      *out++ = static_cast<uint8_t>(0x80 | (length - 1));
      out = Format::Put(out, row, i);
      i += length;
      continue;
    }
    const int32_t stop = Find(sameAsSecondLast, i + 2, limit, true);
    const int32_t length = stop < limit ? stop - i - 1 : limit - i;
    *out++ = static_cast<uint8_t>(length - 1);
    for (int32_t k = 0; k < length; ++k) out = Format::Put(out, row, i + k);
    i += length;
  }
  return out;
}

template <int SourceComponents, int Components>
void EncodeRows(const uint8_t* pixels, int32_t width, int32_t height, TgaSink sink, void* context) {
  using Format = PixelFormat<SourceComponents, Components>;
  // A row's packets take at most one header byte per pixel more than its pixels.
  const size_t rowBound = static_cast<size_t>(width) * (Components + 1) + kWordSlack;
  const size_t capacity = std::max(kPieceBytes, rowBound);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
  std::unique_ptr<uint8_t[]> same(new uint8_t[2 * (static_cast<size_t>(width) + 8)]());
  uint8_t* out = buffer.get();
  const size_t rowBytes = static_cast<size_t>(width) * SourceComponents;
  for (int32_t y = height - 1; y >= 0; --y) {
    if (static_cast<size_t>(buffer.get() + capacity - out) < rowBound) {
      sink(context, buffer.get(), static_cast<size_t>(out - buffer.get()));
      out = buffer.get();
    }
    out = EncodeRow<Format>(pixels + static_cast<size_t>(y) * rowBytes, width, same.get(), same.get() + width + 8,
                            out);
  }
  sink(context, buffer.get(), static_cast<size_t>(out - buffer.get()));
}

// ---- Reading ----

// The file's bytes a piece at a time: Take gives the next n bytes in one
// block, or null when the file ends first.
class PieceReader {
 public:
  explicit PieceReader(HostFileInput& input) : input_(input), buffer_(new uint8_t[kPieceBytes]) {}

  const uint8_t* Take(size_t n) {
    if (end_ - at_ < n && !Refill(n)) return nullptr;
    const uint8_t* bytes = buffer_.get() + at_;
    at_ += n;
    return bytes;
  }

 private:
  bool Refill(size_t n) {
    if (n > kPieceBytes) return false;
    std::memmove(buffer_.get(), buffer_.get() + at_, end_ - at_);
    end_ -= at_;
    at_ = 0;
    while (end_ < n) {
      const size_t read = ReadHostFileInput(input_, buffer_.get() + end_, kPieceBytes - end_);
      if (read == 0) return false;
      end_ += read;
    }
    return true;
  }

  HostFileInput& input_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t at_ = 0, end_ = 0;
};

// Where the decoded rows go: the image's pixels in the fewest components that
// hold every pixel stored so far. A row that needs more moves the rows kept
// before it to the wider layout. FileBytes: 3 (blue, green, red) or 4 (and alpha).
template <int FileBytes>
class CompactRows {
 public:
  // block holds capacity bytes, at least a byte a pixel; it grows when the
  // pixels need more.
  CompactRows(std::unique_ptr<uint8_t[], FreeBlock>& block, size_t capacity, int32_t width, int32_t height)
      : block_(block),
        capacity_(capacity),
        width_(width),
        count_(static_cast<size_t>(width) * static_cast<size_t>(height)) {}

  int Components() const { return (grey_ ? 1 : 3) + (opaque_ ? 0 : 1); }

  // A row of file pixels as image row y; rows arrive in order from the
  // bottom or from the top.
  void Store(int32_t y, const uint8_t* file) {
    while (!TryStore(y, file)) Widen(grey_ && RowIsGrey(file), opaque_ && RowIsOpaque(file));
    if (stored_ == 0) first_ = last_ = y;
    first_ = std::min(first_, y);
    last_ = std::max(last_, y);
    ++stored_;
  }

 private:
  uint8_t* Row(int32_t y) const {
    return block_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_) * static_cast<size_t>(Components());
  }

  // The row in the layout kept so far; false when one of its pixels needs more.
  bool TryStore(int32_t y, const uint8_t* file) {
    uint8_t* out = Row(y);
    unsigned differs = 0;  // from grey, or from opaque, as the layout needs
    switch (Components()) {
      case 1:
        for (int32_t x = 0; x < width_; ++x, file += FileBytes) {
          out[x] = file[0];
          differs |= (file[0] ^ file[1]) | (file[0] ^ file[2]) | (FileBytes == 4 ? file[3] ^ 255u : 0u);
        }
        break;
      case 2:
        for (int32_t x = 0; x < width_; ++x, file += FileBytes, out += 2) {
          out[0] = file[0];
          out[1] = file[FileBytes - 1];
          differs |= (file[0] ^ file[1]) | (file[0] ^ file[2]);
        }
        break;
      case 3:
        // Word by word but for the last pixel, whose spare byte would land in
        // the row below when rows come from the bottom.
        for (int32_t x = 0; x + 1 < width_; ++x, file += FileBytes, out += 3) {
          const uint32_t word = Word(file);
          PutWord(out, SwapRedBlue3(word));
          differs |= FileBytes == 4 ? (word >> 24) ^ 255u : 0u;
        }
        out[0] = file[2];
        out[1] = file[1];
        out[2] = file[0];
        differs |= FileBytes == 4 ? file[3] ^ 255u : 0u;
        break;
      default:
        for (int32_t x = 0; x < width_; ++x, file += FileBytes, out += 4) PutWord(out, SwapRedBlue4(Word(file)));
        break;
    }
    return differs == 0;
  }

  bool RowIsGrey(const uint8_t* file) const {
    for (int32_t x = 0; x < width_; ++x, file += FileBytes)
      if (file[0] != file[1] || file[0] != file[2]) return false;
    return true;
  }
  bool RowIsOpaque(const uint8_t* file) const {
    if (FileBytes == 3) return true;
    for (int32_t x = 0; x < width_; ++x, file += FileBytes)
      if (file[FileBytes - 1] != 255) return false;
    return true;
  }

  // Every pixel stored so far moves to the layout of (grey, opaque), which
  // never has fewer components: last pixel first, so that none is
  // overwritten before it has moved.
  void Widen(bool grey, bool opaque) {
    const int from = Components();
    grey_ = grey;
    opaque_ = opaque;
    const int to = Components();
    if (count_ * static_cast<size_t>(to) > capacity_) {
      auto* grown = static_cast<uint8_t*>(std::realloc(block_.get(), count_ * static_cast<size_t>(to)));
      if (grown == nullptr) throw std::bad_alloc();
      block_.release();
      block_.reset(grown);
      capacity_ = count_ * static_cast<size_t>(to);
    }
    if (stored_ == 0) return;
    uint8_t* const pixels = block_.get();
    const size_t begin = static_cast<size_t>(first_) * static_cast<size_t>(width_);
    for (size_t k = (static_cast<size_t>(last_) + 1) * static_cast<size_t>(width_); k-- > begin;) {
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
  int32_t width_;
  size_t count_;
  bool grey_ = true, opaque_ = true;
  int32_t first_ = 0, last_ = 0, stored_ = 0;
};

// count copies of one file pixel: the first written, then doubled.
template <int FileBytes>
void FillPixels(uint8_t* out, const uint8_t* pixel, int32_t count) {
  const size_t bytes = static_cast<size_t>(count) * FileBytes;
  std::memcpy(out, pixel, FileBytes);
  for (size_t filled = FileBytes; filled < bytes;) {
    const size_t more = std::min(filled, bytes - filled);
    std::memcpy(out + filled, out, more);
    filled += more;
  }
}

// The rows of a file whose header was read, into rows; the number of rows
// stored, fewer than height when the file ends first.
template <int FileBytes>
int32_t DecodeRows(PieceReader& reader, bool rle, bool topFirst, int32_t width, int32_t height,
                   CompactRows<FileBytes>& rows) {
  const size_t rowBytes = static_cast<size_t>(width) * FileBytes;
  std::unique_ptr<uint8_t[]> row(rle ? new uint8_t[rowBytes] : nullptr);
  // A packet may go on into the next row.
  int32_t packetLeft = 0;
  bool repeating = false;
  uint8_t repeated[FileBytes] = {};
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* filled = row.get();
    if (!rle) {
      filled = reader.Take(rowBytes);
      if (filled == nullptr) return r;
    } else {
      uint8_t* out = row.get();
      for (int32_t left = width; left > 0;) {
        if (packetLeft == 0) {
          const uint8_t* packet = reader.Take(1);
          if (packet == nullptr) return r;
          packetLeft = (packet[0] & 0x7F) + 1;
          repeating = (packet[0] & 0x80) != 0;
          if (repeating) {
            const uint8_t* pixel = reader.Take(FileBytes);
            if (pixel == nullptr) return r;
            std::memcpy(repeated, pixel, FileBytes);
          }
        }
        const int32_t taken = std::min(packetLeft, left);
        const size_t bytes = static_cast<size_t>(taken) * FileBytes;
        if (repeating) {
          FillPixels<FileBytes>(out, repeated, taken);
        } else {
          const uint8_t* literal = reader.Take(bytes);
          if (literal == nullptr) return r;
          std::memcpy(out, literal, bytes);
        }
        out += bytes;
        packetLeft -= taken;
        left -= taken;
      }
    }
    rows.Store(topFirst ? r : height - 1 - r, filled);
  }
  return height;
}

template <int FileBytes>
int ReadPixels(HostFileInput& input, bool rle, bool topFirst, int32_t width, int32_t height,
               std::unique_ptr<uint8_t[], FreeBlock>& pixels, size_t capacity, int32_t& rowsRead) {
  PieceReader reader(input);
  CompactRows<FileBytes> rows(pixels, capacity, width, height);
  rowsRead = DecodeRows<FileBytes>(reader, rle, topFirst, width, height, rows);
  return rows.Components();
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
  int32_t rowsRead = 0;
  const int components = fileBytes == 3
                             ? ReadPixels<3>(input, rle, topFirst, width, height, pixels, capacity, rowsRead)
                             : ReadPixels<4>(input, rle, topFirst, width, height, pixels, capacity, rowsRead);
  if (rowsRead < height) {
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
