// The names an import gives its outputs: image files in the save folder and
// surfaces in the object. A name is what the layer record gives; only where
// two layers would share one file or surface, or a file-name component would
// not fit a file system, does a later use change.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace kavri {

// The longest file-name component common file systems accept, in bytes.
constexpr size_t kMaxFileNameComponent = 255;

// The file name's last component without its last four characters.
std::string DocumentBaseName(const char* fileName);

// A layer name as a file-name part: separators, characters file systems
// reject and control characters become '_'. Empty and dot-only names stay as
// they are: the base name and "_" always come before them.
std::string SafeFileNamePart(const char* layerName);

// The name with the saver's extension (the text in the label's last
// parentheses) in place of a short dot tail of its last component; a label
// without "(" leaves the name as it is.
std::string ApplySaverExtension(const std::string& name, int32_t saverIndex);

// A file name as file systems that ignore case (and trailing dots and blanks)
// compare it: two names with one key are one file there.
std::string FileNameKey(const std::string& name);

// Every name one import has given.
struct OutputNames {
  std::string prefix;                  // save folder and the document's base name
  std::set<std::string> fileKeys;      // colour and alpha files alike, by FileNameKey
  std::set<std::string> surfaceNames;  // exact: hosts name surfaces by their text
};

// The file for a layer image: prefix, infix ("_" for colour, "_A_" for
// alpha), the layer's name part and the saver's extension; shortened to fit
// kMaxFileNameComponent (never within a UTF-8 sequence), and on a later use of
// a name taken already, "_<layerIndex>" (and "_<n>" if need be) before the
// extension. Throws std::bad_alloc when memory runs out.
std::string LayerFileName(OutputNames& names, const char* infix, const char* layerName, int32_t saverIndex,
                          uint32_t layerIndex);

// The layer's surface: its name, also when empty; a later use of a name gets
// "_<layerIndex>". Throws std::bad_alloc when memory runs out.
std::string LayerSurfaceName(OutputNames& names, const char* layerName, uint32_t layerIndex);

}  // namespace kavri
