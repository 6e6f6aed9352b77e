// Pieces psdinfo's reports share: its exit codes, text forms of record values,
// the reader's diagnostic lines in captured text, and where a document ends
// before its sections or records do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psd/document_info.h"
#include "psd/file.h"
#include "psd/layer_records.h"

namespace kavri_tools {

// psdinfo's exit codes, in every mode.
constexpr int kPsdinfoClean = 0;     // the header and structure read whole (--verify: every channel decoded whole)
constexpr int kPsdinfoNotPsd = 1;    // not a PSD document the reader reads
constexpr int kPsdinfoUsage = 2;     // usage errors and failures to start
constexpr int kPsdinfoDamaged = 3;   // damaged or cut short

// The table as --help shows it.
extern const char* const kPsdinfoExitCodes;

// "raw", "RLE", "ZIP", "ZIP with prediction"; "?" for any other code.
const char* CompressionName(int code);

// A channel's compression code; -1 when it lies outside the file (a truncated file).
int ReadCompressionCode(psd::File& file, uint64_t fileSize, const psd::ChannelRecord& channel);

// The reader's lines in captured text (each begins with a newline).
std::vector<std::string> SplitDiagnostics(const std::string& text);

// "1 byte", "2 bytes".
std::string ByteCount(uint64_t count);

// Where the document ends before its sections, its layer records' channel data
// or its merged image's compression code (and raw samples) do, in words, in
// file order: where the file ends, then what is missing. Empty when all of it
// lies in the file. section may be null.
std::vector<std::string> StructureProblems(psd::File& file, uint64_t fileSize, const psd::DocumentInfo& document,
                                           const psd::LayerMaskSection* section);

// Empty when path names a file psdinfo can open for reading; otherwise why
// not ("no such file", "a folder, not a file", ...).
std::string UnreadableFileReason(const std::string& path);

}  // namespace kavri_tools
