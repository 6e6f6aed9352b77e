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

// What a saver's label adds to a file name: the text in its last parentheses
// (up to ")" or the label's end), which replaces a short dot tail of the
// name's last component; a label without "(" leaves the name as it is.
struct SaverExtension {
  bool present = false;  // the label has "("
  std::string text;      // a plain extension: a dot and up to 15 letters, digits, '_' or '-'
};

// How many savers the plug-in asks the host about at most: a host that
// claims billions is not asked billions of times.
constexpr int32_t kMaxSaversAsked = 1024;

// The extension of a saver the host lists (index below SaverCount) whose
// label names a plain extension or none; false for any other index or label,
// which could not name a file safely.
bool ReadSaverExtension(int32_t saverIndex, SaverExtension& extension);

// The first saver whose label is exactly label, among the first
// kMaxSaversAsked; -1 when there is none.
int32_t SaverIndexByLabel(const char* label);

// requested when ReadSaverExtension accepts it; else preferred (the default
// saver) if accepted, else the first saver accepted; -1 when there is none.
// extension: the chosen saver's.
int32_t UsableSaver(int32_t requested, int32_t preferred, SaverExtension& extension);

// The name with the saver's extension in place of a short dot tail of its
// last component (the dot and at most four characters after it).
std::string ApplySaverExtension(const std::string& name, const SaverExtension& extension);
// The same for a saver by index; a saver ReadSaverExtension refuses leaves the name as it is.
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
std::string LayerFileName(OutputNames& names, const char* infix, const char* layerName,
                          const SaverExtension& extension, uint32_t layerIndex);

// The layer's surface: its name, also when empty; a later use of a name gets
// "_<layerIndex>". Throws std::bad_alloc when memory runs out.
std::string LayerSurfaceName(OutputNames& names, const char* layerName, uint32_t layerIndex);

}  // namespace kavri
