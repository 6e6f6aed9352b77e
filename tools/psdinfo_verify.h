// psdinfo --verify: whether every channel of a PSD file decodes completely.
#pragma once

#include <string>

namespace kavri_tools {

// Decodes every channel of every layer, layer by layer as an import does, and
// the merged image, writing nothing, and prints for each layer whether each
// channel decoded completely, with the reasons where one did not (with json:
// one JSON document, with a CRC-32 of every decoded plane). A channel decoded
// completely when its data lies in the file and within its stored length, and
// decodes, without a line from the reader, to exactly its plane. Returns 0
// when the header is valid, every channel decoded completely and the reader
// reported nothing; 1 otherwise.
int VerifyDocument(const std::string& path, bool json);

}  // namespace kavri_tools
