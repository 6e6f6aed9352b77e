// A host whose every answer to the plug-in is drawn from a script of bytes:
// each service look-up, viewport answer, saver, image, sample, id and panel
// read-back. Most byte values give the answer a sane host gives, the others
// an odd one (null, NaN, an infinity, a huge or negative value, text that is
// too long or no UTF-8, an out-parameter left unwritten); once the script is
// spent every answer is sane. It serves the 2020 release's services.
//
// While it serves it checks the plug-in: every id it is handed is one the
// host gave, every image is freed exactly once and used only while it lives,
// every point and vertex-map value is finite, every file named lies directly
// in the save folder, and the plug-in makes no more host calls than a bound.
// A breach stops the program (std::abort) with a line on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "loader/host/object_import.h"

namespace kavri_fuzz {

// Host calls one import may make: far beyond what the largest import of the
// harness's documents needs (six layers of the most subdivisions, about five
// million calls each), far below what a plug-in without bounds would make.
constexpr uint64_t kHostCallBudget = uint64_t{64} << 20;

class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t U32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return value;
  }
  // 0 (the sane answer) for three byte values in four and once the script is
  // spent; otherwise one of the odd answers 1 … kinds.
  int Odd(int kinds) {
    const uint8_t byte = Byte();
    return byte < 192 ? 0 : 1 + (byte - 192) % kinds;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Runs one activation of the plug-in's object loader (linked into this
// program) on document, with every answer from script; checks everything
// above, and at the end the result code, FinishObject and the images.
void RunScriptedImport(const std::string& document, const uint8_t* script, size_t size);

// The documents the harness imports, chosen by an input's first byte: small
// ones, so that an input runs in milliseconds, of every kind the import
// treats apart (8 and 16 bits, layers with and without transparency, a group,
// a layer a DenseMesh grid fits, a document without layers).
const std::vector<std::string>& HarnessDocuments();

}  // namespace kavri_fuzz
