#include "export/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "export/text.h"

namespace kavri_export {

namespace {

constexpr size_t kBufferSize = size_t{1} << 20;
// The most one integer takes.
constexpr size_t kTokenRoom = 32;
constexpr char kHex[] = "0123456789abcdef";

bool Plain(uint8_t byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

// The escaped text without quotes, as nlohmann escapes UTF-8 (the short
// escapes, other control characters as \u00XX) with ensure_ascii off, and
// bytes outside UTF-8 as \udcXX.
template <typename Out>
void Escape(std::string_view text, Out&& out) {
  size_t plainFrom = 0, at = 0;
  auto flushPlain = [&] {
    if (at > plainFrom) out(text.data() + plainFrom, at - plainFrom);
  };
  while (at < text.size()) {
    const auto byte = static_cast<uint8_t>(text[at]);
    if (Plain(byte)) {
      ++at;
      continue;
    }
    if (byte >= 0x80) {
      const size_t length = Utf8SequenceLength(text, at);
      if (length != 0) {
        at += length;
        continue;
      }
    }
    flushPlain();
    char escaped[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
    size_t size = 6;
    switch (byte) {
      case '\b': escaped[1] = 'b'; size = 2; break;
      case '\t': escaped[1] = 't'; size = 2; break;
      case '\n': escaped[1] = 'n'; size = 2; break;
      case '\f': escaped[1] = 'f'; size = 2; break;
      case '\r': escaped[1] = 'r'; size = 2; break;
      case '"': escaped[1] = '"'; size = 2; break;
      case '\\': escaped[1] = '\\'; size = 2; break;
      default:
        if (byte >= 0x80) {
          escaped[2] = 'd';
          escaped[3] = 'c';
        }
        break;
    }
    out(escaped, size);
    plainFrom = ++at;
  }
  flushPlain();
}

}  // namespace

constexpr unsigned kNumberCacheBits = 12;

JsonWriter::JsonWriter(Sink sink)
    : sink_(std::move(sink)), buffer_(new char[kBufferSize]), numberCache_(size_t{1} << kNumberCacheBits) {}

void JsonWriter::Flush() {
  if (used_ > 0 && !failed_ && !sink_(buffer_.get(), used_)) failed_ = true;
  used_ = 0;
}

char* JsonWriter::Room(size_t size) {
  if (kBufferSize - used_ < size) Flush();
  return buffer_.get() + used_;
}

void JsonWriter::Put(const char* data, size_t size) {
  if (size > kBufferSize - used_) {
    Flush();
    if (size > kBufferSize) {
      if (!failed_ && !sink_(data, size)) failed_ = true;
      return;
    }
  }
  std::memcpy(buffer_.get() + used_, data, size);
  used_ += size;
}

// Where a value begins: after its key, or as the next element of an array
// on a line of its own, indented by its depth.
void JsonWriter::BeginValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (containerEmpty_.empty()) return;
  const size_t depth = containerEmpty_.size();
  const bool first = containerEmpty_.back();
  containerEmpty_.back() = false;
  // ",\n" or "\n", then the indentation: copied whole from a line of spaces,
  // a fixed size the compiler copies in a few moves.
  static constexpr char kBreak[] = ",\n                              ";
  constexpr size_t kCopied = sizeof kBreak - 1, kSpaces = kCopied - 2;
  const size_t length = depth + (first ? 1 : 2);
  if (depth <= kSpaces) {
    char* out = Room(kCopied);
    std::memcpy(out, kBreak + (first ? 1 : 0), kCopied);
    used_ += length;
    return;
  }
  char* out = Room(length);
  std::memcpy(out, kBreak + (first ? 1 : 0), 2);
  std::memset(out + length - depth, ' ', depth);
  used_ += length;
}

void JsonWriter::BeginObject() {
  BeginValue();
  Put("{", 1);
  containerEmpty_.push_back(true);
}

void JsonWriter::BeginArray() {
  BeginValue();
  Put("[", 1);
  containerEmpty_.push_back(true);
}

void JsonWriter::EndObject() { EndContainer('}'); }

void JsonWriter::EndArray() { EndContainer(']'); }

// An empty container closes at once ("[]"); another on a line of its
// own, indented by its depth.
void JsonWriter::EndContainer(char closing) {
  const bool empty = containerEmpty_.back();
  containerEmpty_.pop_back();
  if (!empty) {
    const size_t depth = containerEmpty_.size();
    char* out = Room(depth + 1);
    out[0] = '\n';
    std::memset(out + 1, ' ', depth);
    used_ += depth + 1;
  }
  Put(&closing, 1);
}

void JsonWriter::PutString(std::string_view text) {
  // Most strings are short names and keys with nothing to escape.
  constexpr size_t kShort = 62;
  if (text.size() <= kShort &&
      std::all_of(text.begin(), text.end(), [](char c) { return Plain(static_cast<uint8_t>(c)); })) {
    char* out = Room(text.size() + 2);
    out[0] = '"';
    std::memcpy(out + 1, text.data(), text.size());
    out[text.size() + 1] = '"';
    used_ += text.size() + 2;
    return;
  }
  Put("\"", 1);
  Escape(text, [this](const char* data, size_t size) { Put(data, size); });
  Put("\"", 1);
}

void JsonWriter::Key(std::string_view key) {
  BeginValue();
  PutString(key);
  Put(": ", 2);
  afterKey_ = true;
}

void JsonWriter::String(std::string_view text) {
  BeginValue();
  PutString(text);
}

void JsonWriter::Integer(int64_t value) {
  BeginValue();
  char* out = Room(kTokenRoom);
  used_ += static_cast<size_t>(std::to_chars(out, out + kTokenRoom, value).ptr - out);
}

void JsonWriter::Unsigned(uint64_t value) {
  BeginValue();
  char* out = Room(kTokenRoom);
  used_ += static_cast<size_t>(std::to_chars(out, out + kTokenRoom, value).ptr - out);
}

void JsonWriter::Number(double value) {
  BeginValue();
  if (!std::isfinite(value)) {
    Put("null", 4);
    return;
  }
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  CachedNumber& cached = numberCache_[(bits * 0x9E3779B97F4A7C15u) >> (64 - kNumberCacheBits)];
  if (cached.bits != bits) {
    // nlohmann's own shortest form (Grisu2), so the digits are the ones its
    // dump writes: another shortest-form algorithm may pick other digits.
    cached.length = static_cast<uint8_t>(nlohmann::detail::to_chars(cached.text, cached.text + sizeof cached.text, value) -
                                         cached.text);
    cached.bits = bits;
  }
  // The whole slot, a fixed size the compiler copies in a few moves.
  char* out = Room(sizeof cached.text);
  std::memcpy(out, cached.text, sizeof cached.text);
  used_ += cached.length;
}

void JsonWriter::Boolean(bool value) {
  BeginValue();
  if (value)
    Put("true", 4);
  else
    Put("false", 5);
}

void JsonWriter::Null() {
  BeginValue();
  Put("null", 4);
}

void JsonWriter::Value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object:
      BeginObject();
      for (auto item = value.begin(); item != value.end(); ++item) {
        Key(item.key());
        Value(item.value());
      }
      EndObject();
      break;
    case Type::array:
      BeginArray();
      for (const nlohmann::json& element : value) Value(element);
      EndArray();
      break;
    case Type::string: String(value.get_ref<const std::string&>()); break;
    case Type::boolean: Boolean(value.get<bool>()); break;
    case Type::number_integer: Integer(value.get<int64_t>()); break;
    case Type::number_unsigned: Unsigned(value.get<uint64_t>()); break;
    case Type::number_float: Number(value.get<double>()); break;
    case Type::null:
    case Type::binary:
    case Type::discarded: Null(); break;
  }
}

void JsonWriter::EndLine() { Put("\n", 1); }

bool JsonWriter::Finish() {
  Flush();
  return !failed_;
}

}  // namespace kavri_export
