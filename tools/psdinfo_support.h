// Pieces psdinfo's reports share: text forms of record values, and the
// reader's diagnostic lines in captured text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psd/file.h"
#include "psd/layer_records.h"

namespace kavri_tools {

// "raw", "RLE", "ZIP", "ZIP with prediction"; "?" for any other code.
const char* CompressionName(int code);

// A channel's compression code; -1 when it lies outside the file (a truncated file).
int ReadCompressionCode(psd::File& file, uint64_t fileSize, const psd::ChannelRecord& channel);

// The reader's lines in captured text (each begins with a newline).
std::vector<std::string> SplitDiagnostics(const std::string& text);

}  // namespace kavri_tools
