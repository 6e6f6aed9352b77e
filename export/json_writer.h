// JSON written as it is produced, laid out byte for byte as nlohmann's
// dump(1) lays out a tree (one space per level, sorted keys being the
// caller's part), so large scenes need no tree of their own. Strings are
// written as they are where they are UTF-8; each byte that is not part of a
// well-formed UTF-8 sequence becomes the escape \udcXX (XX the byte, 80-ff),
// the lone low surrogate that Python's "surrogateescape" reads back as that
// byte, so every name keeps its exact bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavri_export {

class JsonWriter {
 public:
  // Takes each piece of text; false stops the writing (the sink failed).
  using Sink = std::function<bool(const char* data, size_t size)>;

  explicit JsonWriter(Sink sink);

  // A value is a container, a scalar, or a small tree written whole; in an
  // object each value follows its Key.
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view text);
  void Integer(int64_t value);
  void Unsigned(uint64_t value);
  void Number(double value);  // null where it is not finite, as nlohmann writes it
  void Boolean(bool value);
  void Null();
  void Value(const nlohmann::json& value);

  // A newline after the last value, as a text file ends.
  void EndLine();

  // Hands the rest to the sink; whether every piece was taken.
  bool Finish();

 private:
  void BeginValue();
  void EndContainer(char closing);
  char* Room(size_t size);  // at least size bytes at the end of the buffer
  void Put(const char* data, size_t size);
  void PutString(std::string_view text);
  void Flush();

  Sink sink_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  bool failed_ = false;
  std::vector<bool> containerEmpty_;  // one per open container
  bool afterKey_ = false;
  // Numbers recently written, by their bits: a scene repeats many (texture
  // coordinates by row and column, colours in 256 levels), and the shortest
  // form takes most of the time of writing one.
  struct CachedNumber {
    uint64_t bits = ~uint64_t{0};  // a NaN, which is never cached
    uint8_t length = 0;
    char text[32];
  };
  std::vector<CachedNumber> numberCache_;
};

}  // namespace kavri_export
