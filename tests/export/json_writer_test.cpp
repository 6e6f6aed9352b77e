// The streamed JSON writer against nlohmann's own dump of the same values:
// the scene JSON must stay byte for byte what a tree dump wrote (compared by
// the first difference: the texts run to megabytes). And names that are not
// UTF-8: escaped reversibly in the JSON, made readable for glTF.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/json_writer.h"
#include "export/text.h"
#include "tests/support/same_bytes.h"

namespace {

using nlohmann::json;

// What the writer hands its sink, whole.
std::string Written(const std::function<void(kavri_export::JsonWriter&)>& write) {
  std::string text;
  kavri_export::JsonWriter writer([&text](const char* data, size_t size) {
    text.append(data, size);
    return true;
  });
  write(writer);
  EXPECT_TRUE(writer.Finish());
  return text;
}

std::string Dumped(const json& value) { return value.dump(1, ' ', false, json::error_handler_t::strict); }

TEST(JsonWriter, WritesTreesAsNlohmannDumpsThem) {
  const std::string controls = [] {
    std::string text;
    for (int c = 0; c < 0x20; ++c) text += static_cast<char>(c == 0 ? 1 : c);
    return text + "\"\\/\x7F";
  }();
  const std::vector<json> cases = {
      json::object(),
      json::array(),
      {{"b", json::array()}, {"a", json::object()}, {"c", {json::array(), json::object(), {1}}}},
      {1.1f, 0.1, -0.0, 0.0, 1.0, 1e-7, 1e21, 123456789.125, 5e-324, std::numeric_limits<double>::max(),
       static_cast<double>(std::numeric_limits<float>::min()), NAN, INFINITY},
      {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max(), 255u},
      {true, false, nullptr},
      {controls, "Été ☂ 👽", "", std::string(3u << 20, 'x')},  // the last more than the writer's buffer
      {{"key \"quoted\"\n", {{"deeper", {{"deepest", {1, {2, {3, {"four"}}}}}}}}}},
  };
  for (const json& value : cases)
    EXPECT_TRUE(kavri_test::SameBytes(Dumped(value), Written([&](kavri_export::JsonWriter& out) { out.Value(value); })))
        << value.dump().substr(0, 200);
}

// Numbers as the scene holds them: floats widened to double, many repeated
// (the writer keeps recent ones), some colliding in its cache.
TEST(JsonWriter, WritesNumbersAsNlohmannDoes) {
  std::mt19937_64 random(21);
  std::uniform_real_distribution<float> floats(-1000.0f, 1000.0f);
  json values = json::array();
  for (int i = 0; i < 200000; ++i) {
    switch (i % 4) {
      case 0: values.push_back(floats(random)); break;
      case 1: values.push_back(static_cast<float>(random() % 256) / 255.0f); break;
      case 2: {
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
        break;
      }
      default: values.push_back(static_cast<double>(random() % 1000) * 1e-3); break;
    }
  }
  EXPECT_TRUE(kavri_test::SameBytes(Dumped(values), Written([&](kavri_export::JsonWriter& out) {
                                      out.BeginArray();
                                      for (const json& value : values) out.Number(value.get<double>());
                                      out.EndArray();
                                    })));
}

// Each byte outside UTF-8 becomes \udcXX, as Python's "surrogateescape"
// decodes it, so json.load and encode("utf-8", "surrogateescape") give the
// bytes back; UTF-8 stays as it is.
TEST(JsonWriter, EscapesBytesThatAreNotUtf8AsLoneSurrogates) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xC9t\xE9", R"("\udcc9t\udce9")"},                       // Latin-1
      {"\xCC\xEC\xBF\xD5", R"("\udccc\udcec\udcbf\udcd5")"},     // GBK
      {"\xE4\xB8" "A", R"("\udce4\udcb8A")"},                   // a sequence cut short
      {"a\xE2\x82", R"("a\udce2\udc82")"},                      // cut at the end
      {"\xC0\xAF", R"("\udcc0\udcaf")"},                        // overlong
      {"\xE0\x80\xAF", R"("\udce0\udc80\udcaf")"},              // overlong
      {"\xED\xA0\x80", R"("\udced\udca0\udc80")"},              // a surrogate
      {"\xF4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},    // past U+10FFFF
      {"\x80", R"("\udc80")"},
      {"\xFF\n", R"("\udcff\n")"},
      {"\xF0\x9F\x91\xBD \xE2\x98\x82", "\"\xF0\x9F\x91\xBD \xE2\x98\x82\""},  // UTF-8
  };
  for (const auto& [bytes, escaped] : cases) {
    EXPECT_EQ(Written([&](kavri_export::JsonWriter& out) { out.String(bytes); }), escaped) << escaped;
    EXPECT_EQ(kavri_export::IsUtf8(bytes), escaped.find("\\udc") == std::string::npos) << escaped;
  }
}

TEST(JsonWriter, StopsAtTheFirstPieceTheSinkRefuses) {
  int pieces = 0;
  kavri_export::JsonWriter writer([&pieces](const char*, size_t) { return ++pieces < 2; });
  writer.BeginArray();
  for (int i = 0; i < 1000000; ++i) writer.String("a name of some length");
  writer.EndArray();
  EXPECT_FALSE(writer.Finish());
  EXPECT_EQ(pieces, 2);
}

TEST(ReadableName, IsUtf8AsItIsElseWindows1252) {
  EXPECT_EQ(kavri_export::ReadableName("sky \xE2\x98\x82"), "sky \xE2\x98\x82");
  EXPECT_EQ(kavri_export::ReadableName("Caf\xE9"), "Caf\xC3\xA9");
  EXPECT_EQ(kavri_export::ReadableName("\x80 \x93q\x94"), "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D");
  EXPECT_EQ(kavri_export::ReadableName("\x81\x9F"), "\xC2\x81\xC5\xB8");  // 0x81 has no character there
  EXPECT_TRUE(kavri_export::IsUtf8(kavri_export::ReadableName("\xCC\xEC\xBF\xD5 \xFF")));
}

}  // namespace
