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

// The name where the saver's extension goes (stem): without a short dot tail
// of its last component when the saver names an extension.
std::string SaverStem(const std::string& name, const SaverExtension& extension) {
  if (!extension.present) return name;
  // Only a dot of the last component starts its tail: one in a folder name
  // would send the file up a folder.
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot >= ComponentStart(name) && name.size() - dot <= 5) return name.substr(0, dot);
  return name;
}

// A dot and 1 to kMaxExtensionLetters ASCII letters, digits, '_' or '-': the
// only text a host's label may add to a file name. Anything else (a folder
// separator, "..", bytes that are not plain ASCII, an over-long tail) could
// send the file elsewhere or make a name the file system refuses.
bool IsPlainExtension(const char* text, size_t length) {
  constexpr size_t kMaxExtensionLetters = 15;
  if (length < 2 || length > 1 + kMaxExtensionLetters || text[0] != '.') return false;
  for (size_t i = 1; i < length; ++i) {
    const char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  }
  return true;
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

bool ReadSaverExtension(int32_t saverIndex, SaverExtension& extension) {
  extension = SaverExtension{};
  ImageUtilityService* images = gServices.imageUtility;
  if (saverIndex < 0 || saverIndex >= images->SaverCount()) return false;
  const char* label = images->SaverLabel(saverIndex);
  if (label == nullptr) return false;
  const char* open = std::strrchr(label, '(');
  if (open == nullptr) return true;  // a saver that names no extension: the name stays as it is
  const char* close = std::strchr(open + 1, ')');
  const size_t length = close != nullptr ? static_cast<size_t>(close - open - 1) : std::strlen(open + 1);
  if (!IsPlainExtension(open + 1, length)) return false;
  extension.present = true;
  extension.text.assign(open + 1, length);
  return true;
}

int32_t SaverIndexByLabel(const char* label) {
  const int32_t count = gServices.imageUtility->SaverCount();
  for (int32_t index = 0; index < count && index < kMaxSaversAsked; ++index) {
    const char* candidate = gServices.imageUtility->SaverLabel(index);
    if (candidate != nullptr && std::strcmp(candidate, label) == 0) return index;
  }
  return -1;
}

int32_t UsableSaver(int32_t requested, int32_t preferred, SaverExtension& extension) {
  if (ReadSaverExtension(requested, extension)) return requested;
  if (preferred != requested && ReadSaverExtension(preferred, extension)) return preferred;
  const int32_t count = gServices.imageUtility->SaverCount();
  for (int32_t index = 0; index < count && index < kMaxSaversAsked; ++index)
    if (ReadSaverExtension(index, extension)) return index;
  return -1;
}

std::string ApplySaverExtension(const std::string& name, const SaverExtension& extension) {
  return SaverStem(name, extension) + extension.text;
}

std::string ApplySaverExtension(const std::string& name, int32_t saverIndex) {
  SaverExtension extension;
  if (!ReadSaverExtension(saverIndex, extension)) return name;
  return ApplySaverExtension(name, extension);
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

std::string LayerFileName(OutputNames& names, const char* infix, const char* layerName,
                          const SaverExtension& extension, uint32_t layerIndex) {
  const std::string part = SafeFileNamePart(layerName);
  for (int attempt = 0;; ++attempt) {
    const std::string suffix = UniqueSuffix(layerIndex, attempt);
    std::string stem;
    // Shorten the layer's part until the last component fits; the dot tail
    // may move as it shortens, so split again each time.
    size_t partLength = part.size();
    for (;;) {
      stem = SaverStem(names.prefix + infix + part.substr(0, partLength), extension);
      const size_t component = stem.size() - ComponentStart(stem) + suffix.size() + extension.text.size();
      if (component <= kMaxFileNameComponent) break;
      if (partLength == 0) {
        // Folder tail and base name alone are too long: cut them too.
        const size_t start = ComponentStart(stem);
        const size_t room = suffix.size() + extension.text.size() < kMaxFileNameComponent
                                ? kMaxFileNameComponent - suffix.size() - extension.text.size()
                                : 0;
        stem.resize(start + Utf8CutLength(stem, start, room));
        break;
      }
      const size_t excess = component - kMaxFileNameComponent;
      partLength = Utf8CutLength(part, 0, partLength > excess ? partLength - excess : 0);
    }
    std::string name = stem + suffix + extension.text;
    if (names.fileKeys.insert(FileNameKey(name)).second) return name;
  }
}

std::string LayerSurfaceName(OutputNames& names, const char* layerName, uint32_t layerIndex) {
  std::string name = layerName;
  while (!names.surfaceNames.insert(name).second) name += "_" + std::to_string(layerIndex);
  return name;
}

}  // namespace kavri
