// psdinfo --verify: whether every channel of a PSD file decodes completely.
#pragma once

#include <string>

namespace kavri_tools {

// Decodes every channel of every layer, layer by layer as an import does, and
// the merged image, writing nothing, and prints for each layer whether each
// channel decoded completely, with the reasons where one did not (with json:
// one JSON document, with a CRC-32 of every decoded plane). A channel decoded
// completely when the loader's verdict says its plane is what the document
// holds (psd::DecodedWhole: the importer goes by the same). Returns
// kPsdinfoClean when every channel decoded completely, the document lies whole
// in the file and the reader reported nothing; kPsdinfoDamaged when not;
// kPsdinfoNotPsd for a file that is not a PSD document the reader reads.
int VerifyDocument(const std::string& path, bool json);

}  // namespace kavri_tools
