#include "loader/output_names.h"

#include <cstring>

#include "loader/host/host_types.h"
#include "loader/release.h"
#include "loader/service_cache.h"
#include "loader/host/exchanged_names.h"
#include "psd/unicode.h"

namespace kavri {

namespace {

size_t ComponentStart(const std::string& name) {
  const size_t separator = name.find_last_of(KAVRI_FOLDER_SEPARATORS);
  return separator == std::string::npos ? 0 : separator + 1;
}

// The longest prefix of text of at most maxBytes that ends between two UTF-8
// sequences.
size_t Utf8CutLength(const std::string& text, size_t start, size_t maxBytes) {
  if (text.size() - start <= maxBytes) return text.size() - start;
  size_t cut = start + maxBytes;
  while (cut > start && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut - start;
}

// The name where the saver's extension goes (stem) and the extension; the
// extension is empty for a label without "(".
void SplitForSaver(const std::string& name, int32_t saverIndex, std::string& stem, std::string& extension) {
  stem = name;
  extension.clear();
  const char* label = gServices.imageUtility->SaverLabel(saverIndex);
  const char* open = label != nullptr ? std::strrchr(label, '(') : nullptr;
  if (open == nullptr) return;
  const char* close = std::strchr(open + 1, ')');
  extension.assign(open + 1, close != nullptr ? static_cast<size_t>(close - open - 1) : std::strlen(open + 1));
  // Only a dot of the last component starts its tail: one in a folder name
  // would send the file up a folder.
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot >= ComponentStart(name) && name.size() - dot <= 5) stem.resize(dot);
}

// Lower case of the scripts file systems fold: Latin, Greek, Cyrillic and the
// full-width Latin letters, beyond ASCII (FileNameKey folds ASCII bytes
// itself). Folding more than a file system does only costs a suffix; folding
// less would lose a file.
uint32_t FoldCase(uint32_t c) {
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) != 0 ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  return c;
}

std::string UniqueSuffix(uint32_t layerIndex, int attempt) {
  if (attempt == 0) return std::string();
  std::string suffix = "_" + std::to_string(layerIndex);
  if (attempt > 1) suffix += "_" + std::to_string(attempt);
  return suffix;
}

}  // namespace

std::string DocumentBaseName(const char* fileName) {
  const char* separator = std::strrchr(fileName, kPathSeparator);
  std::string base = separator != nullptr ? separator + 1 : fileName;
  return base.size() >= 4 ? base.substr(0, base.size() - 4) : std::string();
}

std::string SafeFileNamePart(const char* layerName) {
  std::string part = layerName;
  for (char& c : part) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr) c = '_';
  }
  return part;
}

std::string ApplySaverExtension(const std::string& name, int32_t saverIndex) {
  std::string stem, extension;
  SplitForSaver(name, saverIndex, stem, extension);
  return stem + extension;
}

std::string FileNameKey(const std::string& name) {
  std::string key;
  key.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    uint32_t code = 0;
    const size_t length = KavriDecodeUtf8(name.data(), name.size(), i, &code);
    if (length == 0 || code < 0x80) {
      const char c = name[i++];
      key += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
    } else {
      char folded[4];
      key.append(folded, psd::EncodeUtf8(FoldCase(code), folded));
      i += length;
    }
  }
  while (!key.empty() && (key.back() == '.' || key.back() == ' ')) key.pop_back();
  return key;
}

std::string LayerFileName(OutputNames& names, const char* infix, const char* layerName, int32_t saverIndex,
                          uint32_t layerIndex) {
  const std::string part = SafeFileNamePart(layerName);
  for (int attempt = 0;; ++attempt) {
    const std::string suffix = UniqueSuffix(layerIndex, attempt);
    std::string stem, extension;
    // Shorten the layer's part until the last component fits; the dot tail
    // may move as it shortens, so split again each time.
    size_t partLength = part.size();
    for (;;) {
      SplitForSaver(names.prefix + infix + part.substr(0, partLength), saverIndex, stem, extension);
      const size_t component = stem.size() - ComponentStart(stem) + suffix.size() + extension.size();
      if (component <= kMaxFileNameComponent) break;
      if (partLength == 0) {
        // Folder tail and base name alone are too long: cut them too.
        const size_t start = ComponentStart(stem);
        const size_t room = suffix.size() + extension.size() < kMaxFileNameComponent
                                ? kMaxFileNameComponent - suffix.size() - extension.size()
                                : 0;
        stem.resize(start + Utf8CutLength(stem, start, room));
        break;
      }
      const size_t excess = component - kMaxFileNameComponent;
      partLength = Utf8CutLength(part, 0, partLength > excess ? partLength - excess : 0);
    }
    std::string name = stem + suffix + extension;
    if (names.fileKeys.insert(FileNameKey(name)).second) return name;
  }
}

std::string LayerSurfaceName(OutputNames& names, const char* layerName, uint32_t layerIndex) {
  std::string name = layerName;
  while (!names.surfaceNames.insert(name).second) name += "_" + std::to_string(layerIndex);
  return name;
}

}  // namespace kavri
