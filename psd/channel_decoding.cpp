/*
 * Decodes one channel's plane of samples from a file cursor, stored raw, as PackBits RLE, as ZIP,
 * or as ZIP with delta prediction, at 8, 16 or 32 bits. ReadPlane checks the compression code and
 * depth, then hands off to one reader per compression, and each reader records its progress in a
 * DecodeOutcome. Every plane comes from AllocatePlane, which refuses sizes beyond 32 bits or
 * beyond what the input left in the file could expand to. Input missing at the file's end is
 * zero-filled, but the cursor still moves past the channel's stored bytes. DecodedWhole then tells
 * from the outcome whether the plane is complete.
 */
#include "psd/channel_decoding.h"

#include <climits>
#include <cstring>

#include <zlib.h>

#if defined(KAVRI_USE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include "psd/channel_decoding_internal.h"
#include "psd/diagnostics.h"
#include "psd/kernels.h"

namespace psd {

namespace {

// The most output one input byte can stand for: a 2-byte PackBits run writes
// 128 bytes; for ZIP see detail::kZipExpansion. The slack covers tiny planes.
constexpr uint64_t kRawExpansion = 2;  // zeros past the end, never more than the file holds again
// A 2-byte PackBits run writes 128 bytes, so each input byte stands for at most 128 / 2 = 64 plane
// bytes.
constexpr uint64_t kRleExpansion = 64;
constexpr uint64_t kJustificationSlack = 256;

// For example, 1000 RLE input bytes justify at most 1000 * 64 + 256 = 64256 plane bytes;
// AllocatePlane refuses a larger plane.
uint64_t Justified(uint64_t inputBytes, uint64_t ratio) { return inputBytes * ratio + kJustificationSlack; }

// Reads in chunks whose count fits the file interface's 32 bits.
constexpr uint64_t kReadChunk = uint64_t{1} << 30;

// Delta kinds undo prediction on samples of 1, 2 or 4 bytes.
enum class Prediction { None, Delta8, Delta16, Delta32 };

// One-byte samples are left as they are; wider ones are swapped in place over all width * height
// samples.
void ConvertByteOrder(void* plane, uint32_t width, uint32_t height, uint32_t bytesPerSample) {
  if (bytesPerSample == 2) SwapBytes16InPlace(plane, width, height);
  if (bytesPerSample == 4) SwapBytes32InPlace(plane, width, height);
}

// The zlib backend. Bytes produced are counted from the output pointer, so the
// result is right whatever the width of zlib's own counters.
uint64_t InflateWithZlib(uint8_t* destination, uint64_t destinationSize, const uint8_t* source, uint64_t sourceSize,
                         uint64_t* produced) {
  *produced = 0;
  // Zeroing leaves zlib's allocator fields null, so inflateInit uses zlib's own allocation.
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) return kInflateFailed;
  uint64_t sourceLeft = sourceSize;
  uint64_t roomLeft = destinationSize;
  stream.next_in = const_cast<Bytef*>(source);
  stream.next_out = destination;
  int status = Z_OK;
  for (;;) {
    // zlib's avail_in and avail_out are 32-bit, so input and room are handed over in chunks of at
    // most kReadChunk. A new chunk is given only when zlib has used up the last one.
    if (stream.avail_in == 0 && sourceLeft > 0) {
      stream.avail_in = static_cast<uInt>(sourceLeft < kReadChunk ? sourceLeft : kReadChunk);
      sourceLeft -= stream.avail_in;
    }
    if (stream.avail_out == 0 && roomLeft > 0) {
      stream.avail_out = static_cast<uInt>(roomLeft < kReadChunk ? roomLeft : kReadChunk);
      roomLeft -= stream.avail_out;
    }
    status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_OK) continue;
    // No progress: go on only where there is more input or room to hand over.
    if (status == Z_BUF_ERROR && ((stream.avail_in == 0 && sourceLeft > 0) || (stream.avail_out == 0 && roomLeft > 0))) {
      continue;
    }
    break;  // the end, an error, input ending early or more output than room
  }
  *produced = static_cast<uint64_t>(stream.next_out - destination);
  inflateEnd(&stream);
  // Only a stream that reaches its end succeeds. Output that fills the room before the end fails,
  // even though its bytes stay in the destination.
  return status == Z_STREAM_END ? *produced : kInflateFailed;
}

// Counts the plane's bytes as read even when no plane is allocated. A raw plane needs more than
// twice what the file still holds (plus 256) before it is refused. For example, a 100 x 10 plane
// of 16-bit samples is 2000 bytes.
void* ReadRawPlane(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height,
                   uint32_t bytesPerSample, DecodeOutcome& outcome) {
  const uint64_t bytes = uint64_t{width} * height * bytesPerSample;
  // An empty rectangle reads nothing, moves the cursor nowhere and leaves the outcome unchanged.
  if (bytes == 0) return nullptr;
  outcome.planeBytes = bytes;
  outcome.bytesRead += bytes;
  const uint64_t left = detail::BytesLeftInFile(cursor);
  void* plane = detail::AllocatePlane(allocator, bytes, width, height, Justified(left, kRawExpansion));
  // Without a plane, the cursor still skips the stored bytes so the next channel starts where the
  // file says.
  if (plane == nullptr) {
    outcome.bytesMissing += bytes > left ? bytes - left : 0;
    cursor.Skip(static_cast<int64_t>(bytes));
    return nullptr;
  }
  // Bytes the file lacks come back as zeros, and swapping zeros keeps them zero.
  const uint64_t got = detail::ReadOrClear(cursor, static_cast<uint8_t*>(plane), bytes);
  ConvertByteOrder(plane, width, height, bytesPerSample);
  outcome.bytesMissing += bytes - got;
  outcome.decodedBytes = got;
  return plane;
}

// The stream begins with one big-endian 16-bit byte count per row. Their sum is the length of the
// RLE data that follows; for example, counts 10, 12 and 8 give 30.
void* ReadRlePlane(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height,
                   uint32_t bytesPerSample, DecodeOutcome& outcome) {
  // With no rows there are no counts, so the cursor does not move.
  if (height == 0) return nullptr;
  uint64_t sum = 0;
  const uint64_t countBytes = uint64_t{2} * height;
  outcome.bytesRead += countBytes;
  outcome.bytesMissing += countBytes - detail::SumRowCounts(cursor, height, 1, &sum);
  // All-zero counts leave nothing to decode; the cursor already stands past the counts.
  if (sum == 0) return nullptr;
  return detail::DecodeRleStream(cursor, allocator, width, height, bytesPerSample, sum, &outcome);
}

// Samples of 1 byte get Delta8 and of 2 bytes Delta16; any other width gets Delta32.
Prediction PredictionFor(uint32_t bytesPerSample) {
  return bytesPerSample == 1 ? Prediction::Delta8 : bytesPerSample == 2 ? Prediction::Delta16 : Prediction::Delta32;
}

void* ReadZipPlane(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height,
                   uint32_t bytesPerSample, uint32_t compressedSize, Prediction prediction, DecodeOutcome& outcome) {
  // A zero compressed size reads nothing and counts nothing.
  if (compressedSize == 0) return nullptr;
  outcome.bytesRead += compressedSize;
  const uint64_t bytes = uint64_t{width} * height * bytesPerSample;
  outcome.planeBytes = bytes;
  // Compressed bytes for an empty rectangle have nowhere to go: like a raw
  // channel on an empty rectangle, the channel gets no plane.
  if (bytes == 0) {
    cursor.Skip(compressedSize);
    return nullptr;
  }
  const uint64_t left = detail::BytesLeftInFile(cursor);
  // The input buffer never exceeds what the file holds; the shortfall is counted missing at once.
  const uint64_t inputBytes = compressedSize < left ? compressedSize : left;
  outcome.bytesMissing += compressedSize - inputBytes;
  void* plane = detail::AllocatePlane(allocator, bytes, width, height, Justified(inputBytes, detail::kZipExpansion));
  if (plane == nullptr) {
    // A refused plane still skips the whole compressed block.
    cursor.Skip(compressedSize);
    return nullptr;
  }
  // Never more input buffer than the file holds.
  auto* input = static_cast<uint8_t*>(allocator->AllocateBlock(inputBytes, 4));
  if (!AssertNotNull(input)) {
    allocator->ReleaseBlock(plane);
    cursor.Skip(compressedSize);
    return nullptr;
  }
  outcome.bytesMissing += inputBytes - detail::ReadOrClear(cursor, input, inputBytes);
  // After this skip the cursor stands compressedSize bytes past where the block began, whatever
  // the file held.
  cursor.Skip(static_cast<int64_t>(compressedSize - inputBytes));
  const uint64_t produced = InflateBuffer(plane, bytes, input, inputBytes);
  // A failed inflate keeps the plane, with zeros past the bytes produced, and marks it malformed;
  // decodedBytes is not set here.
  if (produced == kInflateFailed) {
    ReportError("[PsdExtract]", "Error while unzipping channel data.");
    outcome.malformed = true;
  } else {
    outcome.decodedBytes = produced;
  }
  allocator->ReleaseBlock(input);
  // Post-processing runs on a failed inflate too, so the plane is always left in sample order.
  switch (prediction) {
    case Prediction::None:
      ConvertByteOrder(plane, width, height, bytesPerSample);
      break;
    case Prediction::Delta8:
      DecodeDeltaPlane8(plane, width, height);
      break;
    case Prediction::Delta16:
      DecodeDeltaPlane16(plane, width, height);
      break;
    case Prediction::Delta32:
      // On failure DecodeDeltaPlanes32 has already zeroed the plane, so nothing counts as decoded.
      if (!DecodeDeltaPlanes32(allocator, plane, width, height)) outcome.decodedBytes = 0;
      break;
  }
  return plane;
}

}  // namespace

namespace detail {

// Gives 0 when the cursor stands at or past the file's end, never a wrapped difference.
uint64_t BytesLeftInFile(FileCursor& cursor) {
  const uint64_t size = cursor.file->QuerySize();
  return size > cursor.offset ? size - cursor.offset : 0;
}

// Reads at most what the file still holds, in chunks of kReadChunk, and returns only the bytes
// actually read. A chunk whose read fails is zeroed, and bytes past the end are zeroed and
// skipped. For example, count 100 with 60 left reads 60, zeroes 40 and returns 60.
uint64_t ReadOrClear(FileCursor& cursor, uint8_t* destination, uint64_t count) {
  const uint64_t left = BytesLeftInFile(cursor);
  const uint64_t available = count < left ? count : left;
  uint64_t done = 0;
  uint64_t read = 0;
  while (done < available) {
    const uint64_t chunk = available - done < kReadChunk ? available - done : kReadChunk;
    if (cursor.ReadBytes(destination + done, chunk)) {
      read += chunk;
    } else {
      std::memset(destination + done, 0, chunk);
    }
    done += chunk;
  }
  if (available < count) {
    std::memset(destination + available, 0, count - available);
    cursor.Skip(static_cast<int64_t>(count - available));
  }
  return read;
}

// Refuses with a report rather than failing later; unjustified is the report's wording for the
// second refusal.
void* AllocatePlane(Allocator* allocator, uint64_t byteCount, uint32_t width, uint32_t height,
                    uint64_t maxJustified, const char* unjustified) {
  // Keeps the 32-bit sizes later handed to DecompressRle exact.
  if (byteCount > UINT32_MAX) {
    ReportAssert("A plane of %u x %u samples needs %llu bytes, more than 32 bits can count; the channel gets no plane.",
                 width, height, static_cast<unsigned long long>(byteCount));
    return nullptr;
  }
  if (byteCount > maxJustified) {
    ReportAssert("A plane of %u x %u samples needs %llu bytes, %s; the channel gets no plane.", width, height,
                 static_cast<unsigned long long>(byteCount), unjustified);
    return nullptr;
  }
  // A null block from the allocator is reported, and the null is returned to the caller.
  void* plane = allocator->AllocateBlock(byteCount, 16);
  AssertNotNull(plane);
  return plane;
}

// Sums rows * groups big-endian counts into groups sums, with count i going to sum i / rows. For
// example, rows 2 and groups 3 put counts 0 and 1 in sums[0], and counts 2 and 3 in sums[1].
// Returns the count bytes actually read.
uint64_t SumRowCounts(FileCursor& cursor, uint32_t rows, uint32_t groups, uint64_t* sums) {
  // Read in pieces into a local buffer: no allocation, and never more than the file holds.
  uint8_t buffer[16384];
  const uint64_t total = uint64_t{rows} * groups;
  uint64_t index = 0;
  uint64_t read = 0;
  // sums must hold groups entries; each starts at zero.
  for (uint32_t g = 0; g < groups; ++g) sums[g] = 0;
  while (index < total) {
    // The buffer holds 8192 counts at a time.
    const uint64_t countsNow = total - index < sizeof buffer / 2 ? total - index : sizeof buffer / 2;
    read += detail::ReadOrClear(cursor, buffer, 2 * countsNow);
    for (uint64_t i = 0; i < countsNow; ++i) sums[(index + i) / rows] += LoadU16BE(buffer + 2 * i);
    index += countsNow;
    // Once the file is exhausted, the remaining counts are skipped in one step instead of being
    // zero-filled piece by piece.
    if (BytesLeftInFile(cursor) == 0 && index < total) {
      cursor.Skip(static_cast<int64_t>(2 * (total - index)));
      break;
    }
  }
  return read;
}

// rleBytes is the stream length from the row counts; outcome may be null.
void* DecodeRleStream(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height,
                      uint32_t bytesPerSample, uint64_t rleBytes, DecodeOutcome* outcome) {
  DecodeOutcome unused;
  DecodeOutcome& out = outcome != nullptr ? *outcome : unused;
  out.bytesRead += rleBytes;
  const uint64_t bytes = uint64_t{width} * height * bytesPerSample;
  out.planeBytes = bytes;
  const uint64_t left = BytesLeftInFile(cursor);
  uint64_t inputBytes = rleBytes < left ? rleBytes : left;
  out.bytesMissing += rleBytes - inputBytes;
  // The RLE decoder takes a 32-bit input size.
  if (inputBytes > UINT32_MAX) inputBytes = UINT32_MAX;  // more than any plane of 32-bit size can use
  void* plane = AllocatePlane(allocator, bytes, width, height, Justified(inputBytes, kRleExpansion));
  if (plane == nullptr) {
    cursor.Skip(static_cast<int64_t>(rleBytes));
    return nullptr;
  }
  auto* input = static_cast<uint8_t*>(allocator->AllocateBlock(inputBytes, 4));
  if (!AssertNotNull(input)) {
    allocator->ReleaseBlock(plane);
    cursor.Skip(static_cast<int64_t>(rleBytes));
    return nullptr;
  }
  out.bytesMissing += inputBytes - ReadOrClear(cursor, input, inputBytes);
  // Skips whatever part of the stream the file did not hold.
  cursor.Skip(static_cast<int64_t>(rleBytes - inputBytes));
  const bool wellFormed = DecompressRle(input, static_cast<uint32_t>(inputBytes), static_cast<uint8_t*>(plane),
                                        static_cast<uint32_t>(bytes));
  allocator->ReleaseBlock(input);
  // Swapping runs on malformed output too; the zeros DecompressRle leaves stay zero.
  ConvertByteOrder(plane, width, height, bytesPerSample);
  out.malformed = out.malformed || !wellFormed;
  // A malformed stream counts nothing as decoded, even for the part it did fill.
  out.decodedBytes = wellFormed ? bytes : 0;
  return plane;
}

}  // namespace detail

// Decodes PackBits. A header below 128 copies the next header + 1 bytes, and a header above 128
// repeats the next byte 257 - header times; 128 is skipped. Decoding stops when the destination is
// full, and extra input is ignored. Input that runs out, or a run that overruns either buffer,
// makes the data malformed; the destination's rest is then zeroed, and false is returned.
bool DecompressRle(const uint8_t* source, uint32_t sourceSize, uint8_t* destination, uint32_t destinationSize) {
  uint32_t read = 0;
  uint32_t written = 0;
  bool malformed = false;
  while (written < destinationSize) {
    if (read >= sourceSize) {
      malformed = true;
      break;
    }
    // Wide enough margins for whole 16-byte moves, rounded up past the run.
    if (sourceSize - read >= 130 && destinationSize - written >= 144) {
      const uint32_t header = source[read++];
      if (header < 128) {
        const uint32_t count = header + 1;
        for (uint32_t i = 0; i < count; i += 16) std::memcpy(destination + written + i, source + read + i, 16);
        read += count;
        written += count;
      } else if (header > 128) {
        const uint32_t count = 257 - header;
        uint8_t value[16];
        std::memset(value, source[read++], 16);
        for (uint32_t i = 0; i < count; i += 16) std::memcpy(destination + written + i, value, 16);
        written += count;
      }
      continue;
    }
    const uint32_t header = source[read++];
    const uint32_t room = destinationSize - written;
    if (header < 128) {
      uint32_t count = header + 1;
      const uint32_t available = sourceSize - read;
      // A run cut short by either end is malformed; only what fits is copied.
      if (count > available || count > room) {
        malformed = true;
        count = count < available ? count : available;
        count = count < room ? count : room;
      }
      std::memcpy(destination + written, source + read, count);
      read += count;
      written += count;
      if (malformed) break;
    } else if (header > 128) {
      uint32_t count = 257 - header;
      // A repeat header at the input's end has no byte to repeat.
      if (read >= sourceSize) {
        malformed = true;
        break;
      }
      if (count > room) {
        malformed = true;
        count = room;
      }
      std::memset(destination + written, source[read++], count);
      written += count;
      if (malformed) break;
    }
  }
  if (malformed) {
    ReportError("[DecompressRle]", "Malformed RLE data encountered");
    std::memset(destination + written, 0, destinationSize - written);
  }
  return !malformed;
}

// Zeroes the destination past the bytes produced, on success or failure alike; returns the byte
// count or kInflateFailed.
uint64_t InflateBufferZlib(void* destination, uint64_t destinationSize, const void* source, uint64_t sourceSize) {
  uint64_t produced = 0;
  auto* out = static_cast<uint8_t*>(destination);
  const uint64_t result = InflateWithZlib(out, destinationSize, static_cast<const uint8_t*>(source), sourceSize, &produced);
  std::memset(out + produced, 0, destinationSize - produced);
  return result;
}

// Without libdeflate, or when its decompressor cannot be allocated, zlib alone decodes the stream.
uint64_t InflateBuffer(void* destination, uint64_t destinationSize, const void* source, uint64_t sourceSize) {
#if defined(KAVRI_USE_LIBDEFLATE)
  // The fast one-shot call for streams that succeed; every failure is redone by
  // zlib, so what a failed stream leaves in the destination is zlib's. A stream
  // accepted here and refused by zlib would need a matching Adler-32 over
  // output decoded from an invalid code, which only a crafted stream has.
  if (libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor()) {
    size_t produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(decompressor, source, static_cast<size_t>(sourceSize),
                                                                destination, static_cast<size_t>(destinationSize),
                                                                &produced);
    libdeflate_free_decompressor(decompressor);
    if (result == LIBDEFLATE_SUCCESS) {
      std::memset(static_cast<uint8_t*>(destination) + produced, 0, destinationSize - produced);
      return produced;
    }
  }
#endif
  return InflateBufferZlib(destination, destinationSize, source, sourceSize);
}

const char* InflateBackendName() {
#if defined(KAVRI_USE_LIBDEFLATE)
  return "libdeflate";
#else
  return "zlib";
#endif
}

void SwapBytes16InPlace(void* samples, uint32_t width, uint32_t height) {
  kernels::SwapBytes16(static_cast<uint8_t*>(samples), static_cast<size_t>(uint64_t{width} * height));
}

void SwapBytes32InPlace(void* samples, uint32_t width, uint32_t height) {
  kernels::SwapBytes32(static_cast<uint8_t*>(samples), static_cast<size_t>(uint64_t{width} * height));
}

// Each row is summed on its own, so deltas never carry from one row to the next.
void DecodeDeltaPlane8(void* plane, uint32_t width, uint32_t height) {
  auto* p = static_cast<uint8_t*>(plane);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = p + uint64_t{y} * width;
    kernels::PrefixSumBytes(row, row, width);
  }
}

// Rows are width * 2 bytes apart.
void DecodeDeltaPlane16(void* plane, uint32_t width, uint32_t height) {
  auto* p = static_cast<uint8_t*>(plane);
  for (uint32_t y = 0; y < height; ++y) kernels::PrefixSumSwapped16(p + uint64_t{y} * width * 2, width);
}

// Needs one scratch row of width * 4 bytes; returns false, with the plane zeroed, when it cannot
// be had.
bool DecodeDeltaPlanes32(Allocator* allocator, void* plane, uint32_t width, uint32_t height) {
  auto* p = static_cast<uint8_t*>(plane);
  const uint64_t rowBytes = uint64_t{width} * 4;
  auto* scratch = static_cast<uint8_t*>(allocator->AllocateBlock(rowBytes, 16));
  if (!AssertNotNull(scratch)) {
    // Undecoded deltas are no samples: leave zeros rather than them.
    std::memset(p, 0, static_cast<size_t>(rowBytes * height));
    return false;
  }
  // Rows are independent, so each row is summed into the scratch row and
  // regrouped from it while both are in cache.
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = p + rowBytes * y;
    kernels::PrefixSumBytes(row, scratch, static_cast<size_t>(rowBytes));
    kernels::RegroupBytePlanes(scratch, row, width);
  }
  allocator->ReleaseBlock(scratch);
  return true;
}

// True only for a plane that exists and whose bytes were all decoded, with nothing missing,
// malformed or filled. Its read count must also stay within the stored size.
bool DecodedWhole(const DecodeOutcome& outcome, const void* plane, uint64_t storedBytes) {
  return plane != nullptr && !outcome.filled && !outcome.malformed && outcome.bytesMissing == 0 &&
         outcome.decodedBytes == outcome.planeBytes && outcome.bytesRead <= storedBytes;
}

// Each wrapper fixes a compression code and depth and passes no outcome.
void* ReadRawPlane8(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height) {
  return ReadPlane(cursor, allocator, 0, 8, width, height, 0);
}
void* ReadRawPlane16(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height) {
  return ReadPlane(cursor, allocator, 0, 16, width, height, 0);
}
void* ReadRawPlane32(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height) {
  return ReadPlane(cursor, allocator, 0, 32, width, height, 0);
}
void* ReadRlePlane8(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height) {
  return ReadPlane(cursor, allocator, 1, 8, width, height, 0);
}
void* ReadRlePlane16(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height) {
  return ReadPlane(cursor, allocator, 1, 16, width, height, 0);
}
void* ReadRlePlane32(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height) {
  return ReadPlane(cursor, allocator, 1, 32, width, height, 0);
}
void* ReadZipPlane8(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height,
                    uint32_t compressedSize) {
  return ReadPlane(cursor, allocator, 2, 8, width, height, compressedSize);
}
void* ReadZipPlane16(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height,
                     uint32_t compressedSize) {
  return ReadPlane(cursor, allocator, 2, 16, width, height, compressedSize);
}
void* ReadZipPlane32(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height,
                     uint32_t compressedSize) {
  return ReadPlane(cursor, allocator, 2, 32, width, height, compressedSize);
}
void* ReadZipDeltaPlane8(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height,
                         uint32_t compressedSize) {
  return ReadPlane(cursor, allocator, 3, 8, width, height, compressedSize);
}
void* ReadZipDeltaPlane16(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height,
                          uint32_t compressedSize) {
  return ReadPlane(cursor, allocator, 3, 16, width, height, compressedSize);
}
void* ReadZipDeltaPlane32(FileCursor& cursor, Allocator* allocator, uint32_t width, uint32_t height,
                          uint32_t compressedSize) {
  return ReadPlane(cursor, allocator, 3, 32, width, height, compressedSize);
}

// An unknown compression code or a depth other than 8, 16 or 32 returns null before the cursor
// moves. A null outcome is replaced by a local one that is discarded.
void* ReadPlane(FileCursor& cursor, Allocator* allocator, uint16_t compression, uint32_t depth, uint32_t width,
                uint32_t height, uint32_t compressedSize, DecodeOutcome* outcome) {
  if (compression > 3 || (depth != 8 && depth != 16 && depth != 32)) return nullptr;
  DecodeOutcome unused;
  DecodeOutcome& out = outcome != nullptr ? *outcome : unused;
  const uint32_t bytesPerSample = depth / 8;
  switch (static_cast<ChannelCompression>(compression)) {
    case ChannelCompression::Raw:
      return ReadRawPlane(cursor, allocator, width, height, bytesPerSample, out);
    case ChannelCompression::Rle:
      return ReadRlePlane(cursor, allocator, width, height, bytesPerSample, out);
    case ChannelCompression::Zip:
      return ReadZipPlane(cursor, allocator, width, height, bytesPerSample, compressedSize, Prediction::None, out);
    case ChannelCompression::ZipPredicted:
      return ReadZipPlane(cursor, allocator, width, height, bytesPerSample, compressedSize,
                          PredictionFor(bytesPerSample), out);
  }
  // A code that no case matches yields no plane.
  return nullptr;
}

}  // namespace psd
