#include "refhost/tga.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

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

inline uint32_t Word(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

template <int Components>
struct RgbaFormat {
  // Little-endian words: red in the low byte, alpha in the high one.
  static uint32_t Key(const uint8_t* row, int32_t x) {
    return Word(row + 4 * x) & (Components == 4 ? 0xFFFFFFFFu : 0x00FFFFFFu);
  }
  static uint8_t* Put(uint8_t* out, const uint8_t* row, int32_t x) {
    const uint8_t* p = row + 4 * x;
    out[0] = p[2];
    out[1] = p[1];
    out[2] = p[0];
    if (Components == 4) out[3] = p[3];
    return out + Components;
  }
};
template <>
struct PixelFormat<4, 4> : RgbaFormat<4> {};
template <>
struct PixelFormat<4, 3> : RgbaFormat<3> {};

template <int Components>
struct GreyFormat {
  static uint32_t Key(const uint8_t* row, int32_t x) { return row[x]; }
  static uint8_t* Put(uint8_t* out, const uint8_t* row, int32_t x) {
    out[0] = out[1] = out[2] = row[x];
    if (Components == 4) out[3] = 255;
    return out + Components;
  }
};
template <>
struct PixelFormat<1, 3> : GreyFormat<3> {};
template <>
struct PixelFormat<1, 4> : GreyFormat<4> {};

// The first position from `from` to `end` whose byte is `value`, else end.
int32_t Find(const uint8_t* bytes, int32_t from, int32_t end, uint8_t value) {
  if (from >= end) return end;
  const void* found = std::memchr(bytes + from, value, static_cast<size_t>(end - from));
  return found != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(found) - bytes) : end;
}

// One row in packets of at most 128 pixels, chosen as the general library's
// writer chooses them, so that the files are the same: two equal neighbours
// begin a run; otherwise a literal packet grows until a pixel equals the one
// two before it (that writer's test), which then ends it a pixel early.
// sameAsLast[k] and sameAsSecondLast[k] say whether pixel k equals pixel
// k - 1 and k - 2: each packet's end is then one search.
template <typename Format>
uint8_t* EncodeRow(const uint8_t* row, int32_t width, uint8_t* sameAsLast, uint8_t* sameAsSecondLast,
                   uint8_t* out) {
  for (int32_t k = 1; k < width; ++k) sameAsLast[k] = Format::Key(row, k) == Format::Key(row, k - 1);
  for (int32_t k = 2; k < width; ++k) sameAsSecondLast[k] = Format::Key(row, k) == Format::Key(row, k - 2);
  for (int32_t i = 0; i < width;) {
    const int32_t limit = std::min(width, i + kMaxPacketPixels);
    if (i + 1 < width && sameAsLast[i + 1]) {
      const int32_t length = Find(sameAsLast, i + 2, limit, 0) - i;
      *out++ = static_cast<uint8_t>(0x80 | (length - 1));
      out = Format::Put(out, row, i);
      i += length;
      continue;
    }
    const int32_t stop = Find(sameAsSecondLast, i + 2, limit, 1);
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
  const size_t rowBound = static_cast<size_t>(width) * (Components + 1);
  const size_t capacity = std::max(kPieceBytes, rowBound);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
  std::unique_ptr<uint8_t[]> same(new uint8_t[2 * static_cast<size_t>(width) + 2]());
  uint8_t* out = buffer.get();
  const size_t rowBytes = static_cast<size_t>(width) * SourceComponents;
  for (int32_t y = height - 1; y >= 0; --y) {
    if (static_cast<size_t>(buffer.get() + capacity - out) < rowBound) {
      sink(context, buffer.get(), static_cast<size_t>(out - buffer.get()));
      out = buffer.get();
    }
    out = EncodeRow<Format>(pixels + static_cast<size_t>(y) * rowBytes, width, same.get(), same.get() + width + 1,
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
  CompactRows(uint8_t* pixels, int32_t width) : pixels_(pixels), width_(width) {}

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
    return pixels_ + static_cast<size_t>(y) * static_cast<size_t>(width_) * static_cast<size_t>(Components());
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
        for (int32_t x = 0; x < width_; ++x, file += FileBytes, out += 3) {
          out[0] = file[2];
          out[1] = file[1];
          out[2] = file[0];
          differs |= FileBytes == 4 ? file[3] ^ 255u : 0u;
        }
        break;
      default:
        for (int32_t x = 0; x < width_; ++x, file += FileBytes, out += 4) {
          out[0] = file[2];
          out[1] = file[1];
          out[2] = file[0];
          out[3] = file[FileBytes - 1];
        }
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
    if (stored_ == 0) return;
    const size_t begin = static_cast<size_t>(first_) * static_cast<size_t>(width_);
    for (size_t k = (static_cast<size_t>(last_) + 1) * static_cast<size_t>(width_); k-- > begin;) {
      const uint8_t* p = pixels_ + k * static_cast<size_t>(from);
      uint8_t rgba[4];
      switch (from) {
        case 1: rgba[0] = rgba[1] = rgba[2] = p[0], rgba[3] = 255; break;
        case 2: rgba[0] = rgba[1] = rgba[2] = p[0], rgba[3] = p[1]; break;
        case 3: rgba[0] = p[0], rgba[1] = p[1], rgba[2] = p[2], rgba[3] = 255; break;
        default: std::memcpy(rgba, p, 4); break;
      }
      uint8_t* q = pixels_ + k * static_cast<size_t>(to);
      if (to == 2) {
        q[0] = rgba[0];
        q[1] = rgba[3];
      } else {
        std::memcpy(q, rgba, static_cast<size_t>(to));
      }
    }
  }

  uint8_t* pixels_;
  int32_t width_;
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
int ReadPixels(HostFileInput& input, bool rle, bool topFirst, int32_t width, int32_t height, uint8_t* pixels,
               int32_t& rowsRead) {
  PieceReader reader(input);
  CompactRows<FileBytes> rows(pixels, width);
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
                                        static_cast<uint8_t>(components == 4 ? 8 : 0)};  // alpha bits; origin bottom left
  sink(context, header, sizeof header);
  if (sourceComponents == 4 && components == 4) EncodeRows<4, 4>(pixels, width, height, sink, context);
  if (sourceComponents == 4 && components == 3) EncodeRows<4, 3>(pixels, width, height, sink, context);
  if (sourceComponents == 1 && components == 4) EncodeRows<1, 4>(pixels, width, height, sink, context);
  if (sourceComponents == 1 && components == 3) EncodeRows<1, 3>(pixels, width, height, sink, context);
  return true;
}

TgaRead ReadTga(HostFileInput& input, int64_t maxPixels, ListImage& image, std::string& error) {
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
    error = "an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is larger than the host holds";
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

  std::unique_ptr<uint8_t[], FreeBlock> pixels(static_cast<uint8_t*>(std::malloc(count * fileBytes)));
  if (pixels == nullptr) throw std::bad_alloc();
  const bool topFirst = (descriptor & 0x20) != 0;
  int32_t rowsRead = 0;
  const int components = fileBytes == 3
                             ? ReadPixels<3>(input, rle, topFirst, width, height, pixels.get(), rowsRead)
                             : ReadPixels<4>(input, rle, topFirst, width, height, pixels.get(), rowsRead);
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
