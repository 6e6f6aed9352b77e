/*
 * Plays the host for a loader plug-in and answers every service call from a fuzzer script: a sane
 * answer, an odd one (NaN, infinities, negative or huge numbers, bad text) or no answer at all,
 * aborting with a message whenever the plug-in breaks the service contract. RunScriptedImport
 * builds a ScriptedHost, points gHost at it, clears cached services and activates the loader with
 * Lookup, which hands out static service records whose lambdas reach the host through gHost.
 * IdSpace gives tagged ids per kind, so a handle passed back can be checked as one the host really
 * gave. Once the activation returns, the result code, the FinishObject count and each image's
 * frees are checked.
 */
#include "fuzz/scripted_host.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "loader/activation.h"
#include "loader/host/service_names.h"
#include "loader/host/services.h"
#include "loader/host/vocabulary.h"
#include "loader/service_cache.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
// With memcheck's header present, ExpectSet asks valgrind whether bytes are defined instead of
// looking for paint.
#define KAVRI_FUZZ_VALGRIND 1
#endif

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer by this macro, clang by the feature test below; both set the same
// flag.
#define KAVRI_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVRI_FUZZ_ASAN 1
#endif
#endif

namespace kavri_fuzz {

namespace {

// Every service name in Lookup is built for this one release.
constexpr HostRelease kRelease = HostRelease2020;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// What a stack byte the plug-in never wrote holds under the sanitizers (see PaintStack).
constexpr uint8_t kPaint = 0xA5;

// An abort is what the fuzzer reports as a crash, so each contract break becomes a finding
// carrying this message.
[[noreturn]] void Fail(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::fprintf(stderr, "host_answers_fuzzer: ");
  std::vfprintf(stderr, format, arguments);
  std::fprintf(stderr, "\n");
  va_end(arguments);
  std::abort();
}

// Ids of one kind: the kind in the top bits, a serial below; 0 is none.
class IdSpace {
 public:
  // The kind sits from bit 40 up and the serial in the low 40 bits.
  explicit IdSpace(uintptr_t kind) : kind_(kind) {}
  void* Give() {
    ++given_;
    // Serials start at 1, so no id is ever zero; e.g. the third id of kind 3 is 3 << 40 | 3.
    return reinterpret_cast<void*>(kind_ << 40 | given_);
  }
  void* GiveNull() {
    // Once null has been given, a null passed back counts as known.
    gaveNull_ = true;
    return nullptr;
  }
  // An id given so far: a serial of this kind, or null when null was given.
  bool Known(const void* id) const {
    const auto value = reinterpret_cast<uintptr_t>(id);
    if (value == 0) return gaveNull_;
    // Known only when the top bits match the kind and the serial lies in 1..given_; after two ids
    // of kind 1, 1 << 40 | 3 is unknown.
    return value >> 40 == kind_ && (value & ((uintptr_t{1} << 40) - 1)) <= given_ &&
           (value & ((uintptr_t{1} << 40) - 1)) != 0;
  }
  // Serials are 1-based, so serial - 1 indexes imageRecords_.
  uint64_t Serial(const void* id) const { return reinterpret_cast<uintptr_t>(id) & ((uintptr_t{1} << 40) - 1); }
  uint64_t given() const { return given_; }

 private:
  uintptr_t kind_;
  uint64_t given_ = 0;
  bool gaveNull_ = false;
};

struct Image {
  int32_t width = 0, height = 0;
  // Counts FreeImage calls; the run's end demands exactly 1.
  int frees = 0;
};

// The sane savers: the default one not first, as hosts list them.
const char* const kSaneLabels[] = {"PNG32(.png)", "PNG24(.png)", "PNG8(.png)", "TGA32(.tga)", "LW_TGA24(.tga)", "BMP24(.bmp)"};
constexpr int32_t kSaneSaverCount = 6;
// Index 4 is LW_TGA24, which is not first in the list.
constexpr int32_t kDefaultSaver = 4;

// A plain extension as a careful plug-in accepts one; anything else it must not use.
bool PlainExtension(const char* label) {
  // The last '(' opens the extension; a label with no parenthesis at all counts as plain.
  const char* open = std::strrchr(label, '(');
  if (open == nullptr) return true;
  const char* close = std::strchr(open + 1, ')');
  // Length counts the characters between the parentheses, dot included; unclosed text runs to the
  // end of the label.
  const size_t length = close != nullptr ? static_cast<size_t>(close - open - 1) : std::strlen(open + 1);
  // "(.tga)" gives length 4 and passes; "Dot(.)" gives 1 and "Empty()" 0, both rejected, as is
  // anything over 16.
  if (length < 2 || length > 16 || open[1] != '.') return false;
  // Checks open[2] through open[length], the characters after the dot; in "Two(.a.b)" the second
  // dot fails.
  for (size_t i = 2; i < length + 1; ++i) {
    const char c = open[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  }
  return true;
}

std::string FolderOf(const std::string& name) {
  const size_t separator = name.find_last_of("/\\");
  // Keeps the trailing separator: "/a/b.psd" gives "/a/", and a name without a separator gives "".
  return separator == std::string::npos ? std::string() : name.substr(0, separator + 1);
}

class ScriptedHost;
// Service entries are plain function pointers with no context, so they reach the host through
// this; it is set only while RunScriptedImport runs.
ScriptedHost* gHost = nullptr;

class ScriptedHost {
 public:
  ScriptedHost(const std::string& document, const uint8_t* data, size_t size)
      : script_(data, size), document_(document) {
    // A plug-in that never reads Save Dir must still save into the document's own folder.
    saveFolder_ = FolderOf(document);  // the default, until the panel says otherwise
    scene_.frameWidth = 640;
    scene_.frameHeight = 480;
    scene_.pixelAspect = 1.0;
    // Kind 0 keeps 640 x 480 at aspect 1; the others give zero width, negative height, a NaN,
    // huge, negative or tiny aspect, or sizes from the script.
    switch (script_.Odd(6)) {
      case 1: scene_.frameWidth = 0; break;
      case 2: scene_.frameHeight = -480; break;
      case 3: scene_.pixelAspect = kNaN; break;
      case 4: scene_.pixelAspect = 1e300; break;
      case 5: scene_.pixelAspect = -1.0; break;
      case 6:
        scene_.frameWidth = static_cast<int32_t>(script_.U32());
        scene_.frameHeight = static_cast<int32_t>(script_.U32());
        scene_.pixelAspect = 1e-300;
        break;
      default: break;
    }
  }

  // ---- Bookkeeping ----

  void Call(const char* what) {
    // Each service call counts; passing the budget is treated as a plug-in that never ends.
    if (++calls_ > kHostCallBudget) Fail("more than %llu host calls (the last %s): a hang", static_cast<unsigned long long>(kHostCallBudget), what);
  }

  // An out-parameter the host leaves unwritten must not hold what the stack
  // held: under the sanitizers the stack was painted before the activation,
  // and a value still all paint was never set; under valgrind the bytes must
  // be defined. Neither sees a value left from an earlier call in the same
  // frame: the values read are checked by valgrind too.
  static void ExpectSet(const void* out, size_t bytes, const char* what) {
#if defined(KAVRI_FUZZ_ASAN)
    const auto* p = static_cast<const uint8_t*>(out);
    // Only a value that is paint in every byte is taken as unset; one differing byte counts as
    // written.
    for (size_t i = 0; i < bytes; ++i)
      if (p[i] != kPaint) return;
    Fail("%s: the out-parameter was not set before the call", what);
#elif defined(KAVRI_FUZZ_VALGRIND)
    if (VALGRIND_CHECK_MEM_IS_DEFINED(out, bytes) != 0) Fail("%s: the out-parameter was not set before the call", what);
#else
    (void)out, (void)bytes, (void)what;
#endif
  }

  double OddDouble(int kind) {
    switch (kind) {
      case 1: return kNaN;
      case 2: return kInfinity;
      case 3: return -kInfinity;
      case 4: return 1e300;
      case 5: return -1e300;
      case 6: return 0.0;
      default: {
        // Any kind outside 1-6 becomes 64 raw script bits read as a double, which may be a NaN, a
        // subnormal or anything else.
        uint64_t bits = uint64_t{script_.U32()} << 32 | script_.U32();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
    }
  }

  // The world answer of a viewport call: sane, odd (kind 1-7) or unwritten (8).
  bool OddTriple(double out[3], const char* what) {
    // Kind 0 returns false, so the caller computes the sane answer; kind 8 writes nothing, and the
    // buffer must already hold what the plug-in put there.
    const int kind = script_.Odd(8);
    if (kind == 0) return false;
    if (kind == 8) {
      ExpectSet(out, 3 * sizeof(double), what);
      return true;
    }
    // Exactly one component, chosen by a script byte mod 3, takes the odd value; the other two are
    // 1.0.
    for (int i = 0; i < 3; ++i) out[i] = i == static_cast<int>(script_.Byte() % 3) ? OddDouble(kind) : 1.0;
    return true;
  }

  void CheckName(const char* name, const char* what) {
    if (name == nullptr) Fail("%s: no file name", what);
    const std::string text = name;
    // The folder of the save folder text: "/hostfuzz-save/" stays whole, while "relative" gives
    // "", so a name must then carry no separator.
    const std::string folder = FolderOf(saveFolder_);
    if (FolderOf(text) != folder)
      Fail("%s: \"%s\" is not in the save folder \"%s\"", what, name, folder.c_str());
    const std::string component = text.substr(folder.size());
    // The last component must be a real entry: not empty, "." or "..", and at most 255 bytes.
    if (component.empty() || component == "." || component == ".." || component.size() > 255)
      Fail("%s: \"%s\" names no file of the save folder", what, name);
  }

  Image& LiveImage(HostImage image, const char* what) {
    if (image == nullptr || !images_.Known(image)) Fail("%s: an image the host never made", what);
    // Records grow in step with Give in NewImage, so serial n is record n - 1.
    Image& found = imageRecords_[images_.Serial(image) - 1];
    if (found.frees != 0) Fail("%s: an image already freed", what);
    return found;
  }

  void ExpectFinite(const float* values, int count, const char* what) {
    for (int i = 0; i < count; ++i)
      if (!std::isfinite(values[i])) Fail("%s: value %d is not finite (%g)", what, i, static_cast<double>(values[i]));
  }

  // ---- The viewport: a camera at the origin looking along +z ----

  double Focal() const { return 0.5 * width_ / std::tan(0.5); }

  void Viewport(int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    // Kind 0 is the full view; 1 writes nothing and checks the plug-in set width; 2 and 3 make
    // width or height negative; 4 is INT32_MAX; 5 takes script values.
    switch (script_.Odd(5)) {
      case 0: *x = 0, *y = 0, *width = width_, *height = height_; break;
      case 1: ExpectSet(width, sizeof *width, "ViewportRectangle"); break;
      // Width runs from 0 down to -255; height on the next line from -1 to -256, never zero.
      case 2: *x = 0, *y = 0, *width = -static_cast<int32_t>(script_.Byte()), *height = height_; break;
      case 3: *x = 0, *y = 0, *width = width_, *height = -static_cast<int32_t>(script_.Byte()) - 1; break;
      case 4: *x = 0, *y = 0, *width = INT32_MAX, *height = INT32_MAX; break;
      default:
        *x = static_cast<int32_t>(script_.U32()), *y = 0;
        *width = static_cast<int32_t>(script_.U32()), *height = static_cast<int32_t>(script_.U32());
        break;
    }
  }

  void ScreenToWorld(const double screen[3], double world[3]) {
    if (OddTriple(world, "ScreenToWorld")) return;
    const double f = Focal();
    // A pinhole camera inverted: with width 800, f = 400 / tan 0.5, about 732.2, so screen
    // (1132.2, 300, 2) gives world x about 2, y 0.
    world[0] = (screen[0] - 0.5 * width_) / f * screen[2];
    world[1] = -(screen[1] - 0.5 * height_) / f * screen[2];
    world[2] = screen[2];
  }

  void WorldToScreen(const double world[3], double screen[3]) {
    if (OddTriple(screen, "WorldToScreen")) return;
    const double f = Focal();
    // A point at depth 0 is projected as if at depth 1, so no division by zero occurs.
    const double depth = world[2] != 0.0 ? world[2] : 1.0;
    screen[0] = 0.5 * width_ + world[0] / depth * f;
    screen[1] = 0.5 * height_ - world[1] / depth * f;
    screen[2] = world[2];
  }

  void Eye(double eye[3]) {
    if (OddTriple(eye, "ViewportEyePosition")) return;
    eye[0] = eye[1] = eye[2] = 0.0;
  }

  // ---- Savers ----

  int32_t SaverCount() {
    // Counts of 0, -1, INT32_MAX or 2 to 257 against the six labels the default reports.
    switch (script_.Odd(4)) {
      case 1: return 0;
      case 2: return -1;
      case 3: return INT32_MAX;
      case 4: return 2 + script_.Byte();
      default: return kSaneSaverCount;
    }
  }

  const char* SaverLabel(int32_t index) {
    // The 300-character extension is far past the 16 that PlainExtension allows.
    static const std::string kLong = "Long(." + std::string(300, 'x') + ")";
    static const char* const kOdd[] = {nullptr,        "NoParen",      "Unclosed(.tg",   "Up(/../../x)",
                                       "Back(.\\..\\x)", "Dots(..)",     "Empty()",        kLong.c_str(),
                                       "Bytes(.\xFF\xFE)", "Dot(.)",     "Two(.a.b)",      "LW_TGA24(.tga)"};
    // Kind 0 gives the sane label for an index within the list and null for any other; the last
    // odd label is a sane one at whatever index was asked.
    const int kind = script_.Odd(static_cast<int>(sizeof kOdd / sizeof kOdd[0]));
    const char* label = kind != 0 ? kOdd[kind - 1]
                        : index >= 0 && index < kSaneSaverCount ? kSaneLabels[index]
                                                                 : nullptr;
    // SaveImageAs accepts only vouched indices; "NoParen" has no parenthesis and so is vouched
    // too.
    if (label != nullptr && PlainExtension(label)) vouchedSavers_.insert(index);
    return label;
  }

  // ---- Panel read-backs ----

  // Kinds 1-6 odd values, 7 over-long text (Save Dir) or a sane one, 8 unwritten.
  void ReadControl(const std::string& label, ValueRecord* value) {
    const int kind = script_.Odd(8);
    if (label == KAVRI_PANEL_LABEL_SAVE_DIR) {
      // Save Dir must come with a text buffer the host can write into.
      if (value->kind != KAVRI_CONTROL_KIND_TEXT || value->at8.text == nullptr || value->textLength < 1)
        Fail("Save Dir read without a buffer");
      static const char* const kTexts[] = {"/hostfuzz-save/", "", "relative", "../up/", "/x/\xFF\xFE/", "a\\b/", "/"};
      char* buffer = value->at8.text;
      const size_t capacity = static_cast<size_t>(value->textLength);
      if (kind == 7) {
        std::memset(buffer, 'x', capacity);  // the whole buffer, no terminator
      } else if (kind != 8) {
        // strncpy pads with zeros to the capacity but leaves no terminator when the text fills it;
        // kind 8 leaves the buffer as the plug-in left it.
        std::strncpy(buffer, kTexts[kind], capacity);
      }
      // Up to the first zero, but at most textLength - 1 bytes: a 16-byte buffer filled with 'x'
      // gives a folder of 15 x's.
      saveFolder_ = std::string(buffer, strnlen(buffer, SaveDirLimit(value)));
      return;
    }
    if (kind == 8) return;
    if (value->kind == KAVRI_CONTROL_KIND_FLOAT) {
      static const double kOdd[] = {kNaN, kInfinity, 1e300, -1e300, 3e38, -5.0, 0.0};
      // Only these two labels are written; kind 0 gives 4.0 and 10.0, kind 6 gives -5.0 for
      // either.
      if (label == KAVRI_PANEL_LABEL_MINIMUM_DISTANCE) value->at8.floatValue = kind == 0 ? 4.0 : kOdd[kind - 1];
      if (label == KAVRI_PANEL_LABEL_MAXIMUM_DISTANCE) value->at8.floatValue = kind == 0 ? 10.0 : kOdd[kind - 1];
      return;
    }
    static const int32_t kOddIntegers[] = {INT32_MIN, -1, 2000000, INT32_MAX, 1001, 3, 0};
    int32_t answer = kind != 0 ? kOddIntegers[kind - 1] : 0;
    if (kind == 0) {
      const uint8_t byte = script_.Byte();
      // Sane values by label: import type 0-2, subdivisions 1-16, premultiply 0-1; any other label
      // gets the default saver or 0-7.
      if (label == KAVRI_PANEL_LABEL_IMPORT_TYPE) answer = byte % 3;
      else if (label == KAVRI_PANEL_LABEL_SUBDIVISIONS) answer = 1 + byte % 16;
      else if (label == KAVRI_PANEL_LABEL_PREMULTIPLY) answer = byte % 2;
      else answer = byte < 128 ? kDefaultSaver : byte % 8;  // the formats: 6 and 7 lie past the list
    }
    value->intValue = answer;
  }

  // The bytes of Save Dir the plug-in keeps: it ends the text inside its buffer.
  static size_t SaveDirLimit(const ValueRecord* value) {
    // The length counts the terminator, so one byte fewer is text; a length of zero or less keeps
    // nothing.
    return value->textLength > 0 ? static_cast<size_t>(value->textLength) - 1 : 0;
  }

  // ---- State the service functions reach ----

  Script script_;
  std::string document_;
  std::string saveFolder_;
  SceneInfoService scene_{};
  // The viewport's size, from which Focal and the sane rectangle derive.
  int32_t width_ = 800, height_ = 600;
  uint64_t calls_ = 0;
  IdSpace images_{1}, listImages_{2}, points_{3}, polygons_{4}, surfaces_{5}, textures_{6}, textureLayers_{7},
      vertexMaps_{8};
  std::vector<Image> imageRecords_;
  std::set<std::string> savedNames_;
  std::set<int32_t> vouchedSavers_;
  // Sixteen fixed slots, never resized, so each ControlRecord pointer handed out stays valid;
  // AddControl answers null once all are used.
  std::vector<std::pair<ControlRecord, std::string>> controls_ = std::vector<std::pair<ControlRecord, std::string>>(16);
  size_t controlCount_ = 0;
  int finishes_ = 0;
  bool layerBegun_ = false;
  int32_t mapDimension_ = 0;  // of the vertex map selected last
};

// Each named service entry passes here, so its call counts toward the budget.
ScriptedHost& Host(const char* what) {
  gHost->Call(what);
  return *gHost;
}

// ---- The service records ----

ImageUtilityService gImageUtility = {
    [](int32_t width, int32_t height, int32_t type) -> HostImage {
      ScriptedHost& host = Host("NewImage");
      if (type != KAVRI_IMAGE_TYPE_RGBA && type != KAVRI_IMAGE_TYPE_GREY) Fail("NewImage: type %d", type);
      if (width < 1 || height < 1) Fail("NewImage: an image of %d x %d pixels", width, height);
      // Any odd kind makes creation fail with null, and then no record or id is made.
      if (host.script_.Odd(4) != 0) return nullptr;
      // Pushed before Give, so the new serial equals the record count.
      host.imageRecords_.push_back({width, height, 0});
      return host.images_.Give();
    },
    [](HostImage image) {
      ScriptedHost& host = Host("FreeImage");
      host.LiveImage(image, "FreeImage").frees += 1;
    },
    [](HostImage image, int32_t saver, const char* name) -> int32_t {
      ScriptedHost& host = Host("SaveImageAs");
      host.LiveImage(image, "SaveImageAs");
      // The saver must be an index whose label SaverLabel returned with a plain extension.
      if (host.vouchedSavers_.count(saver) == 0)
        Fail("SaveImageAs: saver %d, whose label the host never gave with a plain extension", saver);
      host.CheckName(name, "SaveImageAs");
      // Remembered so that LoadImageFile accepts only names saved before.
      host.savedNames_.insert(name);
      // Odd kinds report failure as 0, the sane one success as 1.
      return host.script_.Odd(4) != 0 ? 0 : 1;
    },
    [](HostImage image, int32_t x, int32_t y, const uint8_t rgba[4]) {
      // PutPixel counts inline rather than through Host, since it runs once per pixel.
      ScriptedHost& host = *gHost;  // one call per pixel: counted, but cheaply
      if (++host.calls_ > kHostCallBudget) Fail("more than %llu host calls: a hang", static_cast<unsigned long long>(kHostCallBudget));
      const Image& found = host.LiveImage(image, "PutPixel");
      if (x < 0 || y < 0 || x >= found.width || y >= found.height) Fail("PutPixel: (%d, %d) outside %d x %d", x, y, found.width, found.height);
      (void)rgba;
    },
    [](HostImage image, int32_t* width, int32_t* height) {
      ScriptedHost& host = Host("ImageGeometry");
      const Image& found = host.LiveImage(image, "ImageGeometry");
      // Kind 0 is the true size; 1 zero, 2 negative width, 3 INT32_MAX, 4 larger than the image,
      // and 5 writes nothing.
      switch (host.script_.Odd(5)) {
        case 0: *width = found.width, *height = found.height; break;
        case 1: *width = 0, *height = 0; break;
        case 2: *width = -found.width, *height = found.height; break;
        case 3: *width = INT32_MAX, *height = INT32_MAX; break;
        case 4: *width = found.width + 1 + host.script_.Byte(), *height = found.height + 1; break;
        default: host.ExpectSet(width, sizeof *width, "ImageGeometry"); break;
      }
    },
    []() -> int32_t { return Host("SaverCount").SaverCount(); },
    [](int32_t index) -> const char* { return Host("SaverLabel").SaverLabel(index); },
};

ImageListService gImageList = {
    [](const char* name) -> HostImageId {
      ScriptedHost& host = Host("LoadImageFile");
      host.CheckName(name, "LoadImageFile");
      if (host.savedNames_.count(name) == 0) Fail("LoadImageFile: \"%s\" was never saved", name);
      switch (host.script_.Odd(3)) {
        // A null id, after which null counts as known to the samplers.
        case 1: return host.listImages_.GiveNull();
        case 2:  // the image loaded before, as a host that caches by name might answer
          // Serial 1 of the list kind, the first file loaded, given again for a new name.
          if (host.listImages_.given() > 0) return reinterpret_cast<HostImageId>(uintptr_t{2} << 40 | 1);
          return host.listImages_.Give();
        default: return host.listImages_.Give();
      }
    },
    [](HostImageId image, int32_t x, int32_t y) -> float {
      ScriptedHost& host = Host("SampleImageGrey");
      if (image == nullptr || !host.listImages_.Known(image)) Fail("SampleImageGrey: an image the host never gave");
      if (x < 0 || y < 0) Fail("SampleImageGrey: (%d, %d)", x, y);
      switch (host.script_.Odd(4)) {
        case 1: return std::numeric_limits<float>::quiet_NaN();
        case 2: return std::numeric_limits<float>::infinity();
        case 3: return -std::numeric_limits<float>::infinity();
        case 4: return 1.0f;
        // The sane sample is 0 or 0.5.
        default: return static_cast<float>(host.script_.Byte() % 2) * 0.5f;
      }
    },
    [](HostImageId image, int32_t x, int32_t y, float rgb[3]) {
      ScriptedHost& host = Host("SampleImageRGB");
      if (image == nullptr || !host.listImages_.Known(image)) Fail("SampleImageRGB: an image the host never gave");
      if (x < 0 || y < 0) Fail("SampleImageRGB: (%d, %d)", x, y);
      switch (host.script_.Odd(3)) {
        case 1: rgb[0] = rgb[1] = rgb[2] = std::numeric_limits<float>::quiet_NaN(); break;
        // Only green is set; red and blue keep what the plug-in put there.
        case 2: rgb[1] = std::numeric_limits<float>::infinity(); break;
        case 3: host.ExpectSet(rgb, 3 * sizeof(float), "SampleImageRGB"); break;
        default: rgb[0] = 0.25f, rgb[1] = 0.5f, rgb[2] = 0.75f; break;
      }
    },
};

ViewportService gViewport = {
    [](int32_t viewport) -> int32_t {
      ScriptedHost& host = Host("ViewportKind");
      if (viewport != 0) Fail("ViewportKind: viewport %d", viewport);
      const int kind = host.script_.Odd(2);
      // Kind 0 is the camera, 1 the value 2, and 2 any value from the script.
      return kind == 0 ? KAVRI_VIEWPORT_CAMERA : kind == 1 ? 2 : static_cast<int32_t>(host.script_.U32());
    },
    [](int32_t viewport, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
      ScriptedHost& host = Host("ViewportRectangle");
      if (viewport != 0) Fail("ViewportRectangle: viewport %d", viewport);
      host.Viewport(x, y, width, height);
    },
    [](int32_t viewport, double eye[3]) {
      ScriptedHost& host = Host("ViewportEyePosition");
      if (viewport != 0) Fail("ViewportEyePosition: viewport %d", viewport);
      host.Eye(eye);
    },
    [](int32_t viewport, const double world[3], double screen[3]) {
      ScriptedHost& host = Host("WorldToScreen");
      if (viewport != 0) Fail("WorldToScreen: viewport %d", viewport);
      host.WorldToScreen(world, screen);
    },
    [](int32_t viewport, const double screen[3], double world[3]) {
      ScriptedHost& host = Host("ScreenToWorld");
      if (viewport != 0) Fail("ScreenToWorld: viewport %d", viewport);
      host.ScreenToWorld(screen, world);
    },
};

// Arguments are checked but the written value is not kept.
void WriteControl(ControlRecord* control, int32_t attribute, ValueRecord* value) {
  Host("WriteControlValue");
  if (control == nullptr || attribute != KAVRI_CONTROL_VALUE_ATTRIBUTE || value == nullptr)
    Fail("WriteControlValue: bad arguments");
}

void ReadControl(ControlRecord* control, int32_t attribute, ValueRecord* value) {
  ScriptedHost& host = Host("ReadControlValue");
  if (control == nullptr || attribute != KAVRI_CONTROL_VALUE_ATTRIBUTE || value == nullptr)
    Fail("ReadControlValue: bad arguments");
  // hostData points at the label string stored beside the control in its slot.
  host.ReadControl(*static_cast<const std::string*>(control->hostData), value);
}

PanelServices gPanel = {
    nullptr,
    [](const char* title, void*) -> HostPanel {
      ScriptedHost& host = Host("MakePanel");
      if (title == nullptr) Fail("MakePanel: no title");
      // Odd kind 1 refuses the panel; any other kind hands back the host itself as the panel.
      return host.script_.Odd(4) == 1 ? nullptr : &host;
    },
    [](HostPanel, const char* type, ControlDescription* description, const char* label) -> ControlRecord* {
      ScriptedHost& host = Host("AddControl");
      if (type == nullptr || description == nullptr || label == nullptr) Fail("AddControl: bad arguments");
      if (host.script_.Odd(8) == 1 || host.controlCount_ == host.controls_.size()) return nullptr;
      auto& slot = host.controls_[host.controlCount_++];
      slot.second = label;
      // The slot holds both the record and its label, and the record points back at that label.
      slot.first = {WriteControl, ReadControl, &slot.second};
      return &slot.first;
    },
    [](HostPanel, int32_t flags) -> int32_t {
      ScriptedHost& host = Host("RunPanel");
      if (flags != KAVRI_PANEL_RUN_FLAGS) Fail("RunPanel: flags %d", flags);
      const int kind = host.script_.Odd(8);
      // Kind 1 answers 0, kind 2 answers -7, every other kind 1.
      return kind == 1 ? 0 : kind == 2 ? -7 : 1;
    },
};

HostSurfaceId CreateSurface(const char* object, const char* name) {
  ScriptedHost& host = Host("CreateSurface");
  if (object == nullptr || name == nullptr) Fail("CreateSurface: no name");
  // Kind 1 gives null, which later counts as known to CheckSurface.
  return host.script_.Odd(8) == 1 ? host.surfaces_.GiveNull() : host.surfaces_.Give();
}

void CheckSurface(HostSurfaceId surface, const char* what) {
  // Does not count a call: each caller already has through Host.
  if (surface == nullptr || !gHost->surfaces_.Known(surface)) Fail("%s: a surface the host never gave", what);
}

SurfaceService2020 gSurfaces = {
    nullptr,
    CreateSurface,
    [](HostSurfaceId surface, const char* kind) {
      Host("SetSurfaceKind");
      CheckSurface(surface, "SetSurfaceKind");
      if (kind == nullptr) Fail("SetSurfaceKind: no kind");
    },
    nullptr,
    nullptr,
    [](HostSurfaceId surface, const char* channel, HostTextureId texture) {
      ScriptedHost& host = Host("AttachChannelTexture");
      CheckSurface(surface, "AttachChannelTexture");
      if (channel == nullptr || !host.textures_.Known(texture)) Fail("AttachChannelTexture: a texture the host never gave");
    },
    [](HostSurfaceId surface, const char* channel, const double* values) {
      Host("SetSurfaceChannel");
      CheckSurface(surface, "SetSurfaceChannel");
      // Only the first value is checked for being finite.
      if (channel == nullptr || values == nullptr || !std::isfinite(values[0])) Fail("SetSurfaceChannel: bad value");
    },
};

TextureService gTextures = {
    [](int32_t, const char* name, int32_t, int32_t) -> HostTextureId {
      ScriptedHost& host = Host("CreateTexture");
      if (name == nullptr) Fail("CreateTexture: no name");
      return host.script_.Odd(8) == 1 ? host.textures_.GiveNull() : host.textures_.Give();
    },
    [](HostTextureId texture, int32_t) -> HostTextureLayerId {
      ScriptedHost& host = Host("AddTextureLayer");
      if (!host.textures_.Known(texture)) Fail("AddTextureLayer: a texture the host never gave");
      return host.script_.Odd(8) == 1 ? host.textureLayers_.GiveNull() : host.textureLayers_.Give();
    },
    [](HostTextureLayerId layer, int32_t tag, const void* value) {
      ScriptedHost& host = Host("SetTextureLayerParameter");
      if (!host.textureLayers_.Known(layer) || value == nullptr) Fail("SetTextureLayerParameter: a layer the host never gave");
      // Parameters of other tags are not inspected.
      if (tag != KAVRI_TEXTURE_TAG_IMAGE && tag != KAVRI_TEXTURE_TAG_VERTEX_MAP) return;
      void* handle;
      // value points at a handle; memcpy reads it without assuming alignment.
      std::memcpy(&handle, value, sizeof handle);
      // An image parameter must be a non-null id from LoadImageFile; a null id fails here even
      // when null was given.
      if (tag == KAVRI_TEXTURE_TAG_IMAGE && (handle == nullptr || !host.listImages_.Known(handle)))
        Fail("SetTextureLayerParameter: an image the host never gave");
      // A vertex map handle may be null, but only after CurrentVertexMapHandle gave null.
      if (tag == KAVRI_TEXTURE_TAG_VERTEX_MAP && !host.vertexMaps_.Known(handle))
        Fail("SetTextureLayerParameter: a vertex map the host never gave");
    },
};

// Services looked up but never called: any record will do.
uint64_t gUnused[8] = {};

void* Lookup(const char* name, int mode) {
  ScriptedHost& host = Host("GlobalLookup");
  if (name == nullptr || mode != 0) Fail("GlobalLookup: bad arguments");
  const std::string service = name;
  // The system service is answered before the odd-null test below: either null or any script
  // value.
  if (service == HostServiceName(ServiceSystemId, kRelease)) {
    // The loader's component, or any value at all.
    return host.script_.Odd(2) == 0 ? nullptr : reinterpret_cast<void*>(static_cast<uintptr_t>(host.script_.U32()));
  }
  // Odd kind 1 of 16 refuses any other service.
  if (host.script_.Odd(16) == 1) return nullptr;
  if (service == HostServiceName(ServiceImageUtility, kRelease)) return &gImageUtility;
  if (service == HostServiceName(ServiceImageList, kRelease)) return &gImageList;
  if (service == HostServiceName(ServiceViewportInfo, kRelease)) return &gViewport;
  // The scene record belongs to this host, holding the sizes its constructor chose.
  if (service == HostServiceName(ServiceSceneInfo, kRelease)) return &host.scene_;
  if (service == HostServiceName(ServicePanelServices, kRelease)) return &gPanel;
  if (service == HostServiceName(ServiceSurfaceFunctions, kRelease)) return &gSurfaces;
  if (service == HostServiceName(ServiceTextureFunctions, kRelease)) return &gTextures;
  // These five get a zeroed record, as the comment above says.
  for (HostService other : {ServiceInfoMessages, ServiceCameraInfo, ServiceItemInfo, ServiceInterfaceInfo,
                            ServiceHostDisplayInfo})
    if (service == HostServiceName(other, kRelease)) return gUnused;
  // Any other name is refused.
  return nullptr;
}

// ---- The object ----

void CheckPoint(const void* point, const char* what) {
  if (!gHost->points_.Known(point)) Fail("%s: a point the host never gave", what);
}

ObjectImportRecord MakeRecord(const std::string& document) {
  ObjectImportRecord record{};
  // Starts at -12345, not zero, so a result never set meets the check after activation, which
  // accepts three codes only.
  record.result = -12345;
  // Points into host.document_, which lives as long as the host.
  record.fileName = document.c_str();
  record.hostData = gHost;
  record.FinishObject = [](void* data) {
    if (data != gHost) Fail("FinishObject: not the host's data");
    // Counted; afterwards Loaded demands exactly one call, every other result none.
    Host("FinishObject").finishes_ += 1;
  };
  record.BeginLayer = [](void* data, uint32_t, const char* name) {
    if (data != gHost || name == nullptr) Fail("BeginLayer: bad arguments");
    Host("BeginLayer").layerBegun_ = true;
  };
  record.SetLayerPivot = [](void* data, const float pivot[3]) {
    if (data != gHost) Fail("SetLayerPivot: not the host's data");
    Host("SetLayerPivot").ExpectFinite(pivot, 3, "SetLayerPivot");
  };
  record.AddPoint = [](void* data, const float position[3]) -> HostPointId {
    if (data != gHost) Fail("AddPoint: not the host's data");
    ScriptedHost& host = Host("AddPoint");
    if (!host.layerBegun_) Fail("AddPoint before BeginLayer");
    host.ExpectFinite(position, 3, "AddPoint");
    return host.script_.Odd(16) == 1 ? host.points_.GiveNull() : host.points_.Give();
  };
  record.SelectVertexMap = [](void* data, uint32_t type, int32_t dimension, const char* name) {
    if (data != gHost || name == nullptr) Fail("SelectVertexMap: bad arguments");
    // The dimension is stored before the type check and tells SetVertexMapValue how many floats to
    // test.
    Host("SelectVertexMap").mapDimension_ = dimension;
    if (!(type == KAVRI_VMAP_TXUV && dimension == 2) && !(type == KAVRI_VMAP_RGB && dimension == 3))
      Fail("SelectVertexMap: type %08x of dimension %d", type, dimension);
  };
  record.SetVertexMapValue = [](void* data, HostPointId point, const float* values) {
    if (data != gHost || values == nullptr) Fail("SetVertexMapValue: bad arguments");
    ScriptedHost& host = Host("SetVertexMapValue");
    CheckPoint(point, "SetVertexMapValue");
    // Zero means no vertex map has been selected yet.
    if (host.mapDimension_ == 0) Fail("SetVertexMapValue before SelectVertexMap");
    host.ExpectFinite(values, host.mapDimension_, "SetVertexMapValue");
  };
  record.AddPolygon = [](void* data, uint32_t type, int32_t, int32_t count, const HostPointId* points) -> HostPolygonId {
    if (data != gHost || points == nullptr) Fail("AddPolygon: bad arguments");
    ScriptedHost& host = Host("AddPolygon");
    // Only faces of three or four points are accepted, each a point the host gave.
    if (type != KAVRI_POLY_FACE || count < 3 || count > 4) Fail("AddPolygon: type %08x, %d points", type, count);
    for (int32_t i = 0; i < count; ++i) CheckPoint(points[i], "AddPolygon");
    return host.script_.Odd(16) == 1 ? host.polygons_.GiveNull() : host.polygons_.Give();
  };
  record.TagPolygon = [](void* data, HostPolygonId polygon, uint32_t type, const char* text) {
    if (data != gHost || text == nullptr || type != KAVRI_PTAG_SURF) Fail("TagPolygon: bad arguments");
    if (!Host("TagPolygon").polygons_.Known(polygon)) Fail("TagPolygon: a polygon the host never gave");
  };
  record.CurrentVertexMapHandle = [](void* data) -> HostVertexMapHandle {
    if (data != gHost) Fail("CurrentVertexMapHandle: not the host's data");
    ScriptedHost& host = Host("CurrentVertexMapHandle");
    // Kind 1 gives null, which SetTextureLayerParameter then accepts as a vertex map.
    return host.script_.Odd(8) == 1 ? host.vertexMaps_.GiveNull() : host.vertexMaps_.Give();
  };
  return record;
}

// Fills the stack below this frame with paint, so that a local the plug-in
// never sets holds it (see ExpectSet). Only under the sanitizers: in the other
// build valgrind must see such a local as undefined.
#if defined(KAVRI_FUZZ_ASAN)
__attribute__((noinline)) void PaintStack() {
  // 256 KiB of stack written with paint; volatile keeps the writes from being dropped, and
  // noinline keeps the area below the caller's frame.
  volatile uint8_t area[256 << 10];
  for (size_t i = 0; i < sizeof area; ++i) area[i] = kPaint;
}
#else
// Without the sanitizers nothing is written, so valgrind still sees the stack as undefined.
void PaintStack() {}
#endif

}  // namespace

void RunScriptedImport(const std::string& document, const uint8_t* script, size_t size) {
  ScriptedHost host(document, script, size);
  // Set before anything runs, since every service entry reaches the host through it.
  gHost = &host;
  // Each input starts from a module just loaded: no services cached.
  kavri::gServices = {};
  // The panel record's lookup entry goes back to null, as in its initialiser, before each run.
  gPanel.globalLookup = nullptr;
  ObjectImportRecord record = MakeRecord(host.document_);
  // Painted just before activation, so the activation's frames reuse the painted bytes.
  PaintStack();
  const int returned = kavri::ActivateLoader(0, Lookup, &record, nullptr);
  // A nonzero activation return counts as a finding.
  if (returned != 0) Fail("the activation returned %d", returned);
  if (record.result != ResultLoaded && record.result != ResultDeclined && record.result != ResultCancelled)
    Fail("result code %d", record.result);
  if (host.finishes_ != (record.result == ResultLoaded ? 1 : 0))
    Fail("FinishObject called %d times for result %d", host.finishes_, record.result);
  // Every image made must have been freed exactly once.
  for (size_t i = 0; i < host.imageRecords_.size(); ++i)
    if (host.imageRecords_[i].frees != 1) Fail("image %zu freed %d times", i, host.imageRecords_[i].frees);
  // What an input did, for someone reading a run: KAVRI_HOST_ANSWERS_VERBOSE=1.
  if (std::getenv("KAVRI_HOST_ANSWERS_VERBOSE") != nullptr)
    std::fprintf(stderr, "%s: result %d, %llu host calls, %zu images, %llu files loaded, %llu points, %llu polygons\n",
                 document.c_str(), record.result, static_cast<unsigned long long>(host.calls_),
                 host.imageRecords_.size(), static_cast<unsigned long long>(host.listImages_.given()),
                 static_cast<unsigned long long>(host.points_.given()),
                 static_cast<unsigned long long>(host.polygons_.given()));
  // Cleared once the checks pass; the host itself ends with this function.
  gHost = nullptr;
}

const std::vector<std::string>& HarnessDocuments() {
  // Fixed documents under the source folder, from the fuzz seeds and the test corpus.
  static const std::vector<std::string> documents = {
      KAVRI_SOURCE_DIR "/fuzz/seeds/psd/layers_8bit.psd",
      KAVRI_SOURCE_DIR "/fuzz/seeds/psd/layers_16bit.psd",
      KAVRI_SOURCE_DIR "/fuzz/seeds/psd/no_layers.psd",
      KAVRI_SOURCE_DIR "/tests/corpus/psdtools__transparentbg-gimp.psd",
      KAVRI_SOURCE_DIR "/tests/corpus/imagemagick__rgb8_zip.psd",
  };
  return documents;
}

}  // namespace kavri_fuzz
