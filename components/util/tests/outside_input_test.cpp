// Reading what comes from outside the program: JSON within limits, files
// only when they are regular files within a size.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "util/bounded_json.hpp"
#include "util/regular_file.hpp"
#include "util/testing/hostile_input.hpp"
#include "util/testing/temp_dir.hpp"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using JsonKind = JsonFailure::Kind;
using FileKind = RegularFileFailure::Kind;

std::string nested_objects(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "{\"k\":";
  return text + "0" + std::string(depth, '}');
}

TEST(BoundedJson, TextsBeyondTheLimitsAreRefusedBeforeAnyValueExists) {
  const JsonLimits limits{400000, 4};
  struct Case {
    std::string name;
    std::string text;
    JsonKind kind;
  };
  const Case cases[] = {
      {"80,000 arrays inside a member", test_support::deeply_nested_member("a"), JsonKind::TooDeep},
      {"50,000 objects", nested_objects(50000), JsonKind::TooDeep},
      {"one level too deep", "[[[[[1]]]]]", JsonKind::TooDeep},
      {"deep but cut short", std::string(60000, '['), JsonKind::TooDeep},
      {"one byte too long", "\"" + std::string(399999, 'x') + "\"", JsonKind::TooLarge},
      {"a NUL byte before trailing text", std::string("{}\0{\"x\"", 6), JsonKind::Malformed},
      {"text after the value", "{} []", JsonKind::Malformed},
      {"not JSON", "{'a': 1}", JsonKind::Malformed},
      {"empty", "", JsonKind::Malformed},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bounded_json<Json>(c.text, limits);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.name;
  }
  // The deep cases are refused in the library's own limits too.
  auto deep = parse_bounded_json<Json>(test_support::deeply_nested_member("a"), JsonLimits{});
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().describe(JsonLimits{}), "nested deeper than 128 levels");
  EXPECT_EQ(parse_bounded_json<Json>("1 x", limits).error().describe(limits),
            parse_bounded_json<Json>("1 x", limits).error().parser_text);
}

TEST(BoundedJson, TextsWithinTheLimitsReadAsTheLibraryReadsThem) {
  const JsonLimits limits{1000, 4};
  const std::string texts[] = {"[[[[1]]]]", R"({"z":1,"a":{"b":[true,null,"\u00e9"]}})",
                               "  -0.5e3 ", "\"" + std::string(998, 'x') + "\""};
  for (const std::string& text : texts) {
    auto parsed = parse_bounded_json<Json>(text, limits);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().describe(limits);
    EXPECT_EQ(parsed->dump(), Json::parse(text).dump()) << text;
  }
  // Members keep their written order.
  EXPECT_EQ(parse_bounded_json<Json>(R"({"z":1,"a":2})", limits)->begin().key(), "z");
  // Only the first value counts when the rest of the text is not asked for.
  auto first = parse_bounded_json<Json>("[1] trailing", limits, {.whole_text = false});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, Json::array({1}));
}

// Objects of every size read as the library reads them: members in their
// written order, a repeated key in its first place with its last value,
// both before and after an object grows large enough to index its keys.
TEST(BoundedJson, ObjectsReadAsTheLibraryReadsThemWhateverTheirSize) {
  const auto members = [](size_t from, size_t to, const std::string& value = "0") {
    std::string text;
    for (size_t i = from; i < to; ++i) text += ",\"k" + std::to_string(i) + "\":" + value;
    return text;
  };
  const std::string texts[] = {
      R"({"b":1,"a":2,"b":3})",
      R"({"a":{"x":1},"a":[2],"b":{"y":{"y":1,"y":2}}})",
      "{\"first\":1" + members(0, 40) + ",\"first\":2,\"k3\":{\"k3\":3}}",
      "{\"k0\":{\"deep\":1}" + members(1, 15) + ",\"k0\":7" + members(15, 30) + ",\"k0\":8}",
      "[" + std::string("{\"k\":1") + members(0, 200, "[1,{\"k1\":2,\"k1\":3}]") + "}]",
      "{\"k7\":1" + members(0, 3000) + members(0, 3000, "\"again\"") + "}",
  };
  for (const std::string& text : texts) {
    auto ordered = parse_bounded_json<Json>(text, JsonLimits{});
    ASSERT_TRUE(ordered) << text.substr(0, 60);
    EXPECT_EQ(ordered->dump(), Json::parse(text).dump()) << text.substr(0, 60);
    auto sorted = parse_bounded_json<nlohmann::json>(text, JsonLimits{});
    ASSERT_TRUE(sorted) << text.substr(0, 60);
    EXPECT_EQ(sorted->dump(), nlohmann::json::parse(text).dump()) << text.substr(0, 60);
  }
}

// Building an object costs time linear in its members: 95,000 keys (1 MiB)
// took the ordered object 13 s, looking for each key among those before.
TEST(BoundedJson, AWideObjectIsReadInWellUnderASecond) {
  const std::string text = test_support::wide_object(95000);
  std::optional<Result<Json, JsonFailure>> parsed;
  const auto spent =
      test_support::thread_cpu_time([&] { parsed = parse_bounded_json<Json>(text, JsonLimits{}); });
  ASSERT_TRUE(*parsed);
  EXPECT_EQ((*parsed)->size(), 95000u);
  EXPECT_EQ(std::prev((*parsed)->end()).key(), "k94999");
  EXPECT_LT(spent, test_support::time_bound(std::chrono::seconds(1)));
}

// Keys of 16 bytes that all share one std::hash value with the GNU library,
// whose string hash is 64-bit MurmurHash2 with a fixed seed: after the
// first 8 bytes the second 8 are chosen to bring the hash's state back to
// one value, which is an inversion of a few multiplications. Only keys of
// ASCII bytes are kept, so each is valid text. Empty where the library
// hashes otherwise.
std::vector<std::string> keys_sharing_one_hash(size_t count) {
  constexpr uint64_t kMul = 0xc6a4a7935bd1e995;
  constexpr uint64_t kSeed = 0xc70f6907;
  constexpr size_t kLength = 16;
  uint64_t inverse = kMul;  // Newton's iteration for the inverse modulo 2^64
  for (int i = 0; i < 5; ++i) inverse *= 2 - kMul * inverse;
  const auto shift_mix = [](uint64_t v) { return v ^ (v >> 47); };  // its own inverse
  const auto mix = [&](uint64_t block) { return shift_mix(block * kMul) * kMul; };
  const auto unmix = [&](uint64_t mixed) { return shift_mix(mixed * inverse) * inverse; };
  const uint64_t start = kSeed ^ (kLength * kMul);
  constexpr uint64_t kTarget = 0x5eed5eed5eed5eed;

  std::vector<std::string> keys;
  for (uint64_t n = 0; keys.size() < count; ++n) {
    char key[kLength];
    for (size_t i = 0; i < 8; ++i) key[i] = static_cast<char>('!' + (n >> (6 * i)) % 64);
    uint64_t first = 0;
    std::memcpy(&first, key, 8);
    const uint64_t second = unmix(kTarget ^ ((start ^ mix(first)) * kMul));
    if (second & 0x8080808080808080) continue;
    std::memcpy(key + 8, &second, 8);
    keys.emplace_back(key, kLength);
  }
  const size_t shared = std::hash<std::string_view>{}(keys.front());
  for (const auto& key : keys) {
    if (std::hash<std::string_view>{}(key) != shared) return {};
  }
  return keys;
}

std::string object_of(const std::vector<std::string>& keys) {
  std::string text = "{";
  for (const auto& key : keys) {
    if (text.size() > 1) text += ',';
    text += Json(key).dump() + ":0";
  }
  return text + "}";
}

// The processor time of reading a text, and the size of the object read.
std::pair<std::chrono::nanoseconds, size_t> read_time(const std::string& text) {
  std::optional<Result<Json, JsonFailure>> parsed;
  const auto spent =
      test_support::thread_cpu_time([&] { parsed = parse_bounded_json<Json>(text, JsonLimits{}); });
  return {spent, *parsed ? (*parsed)->size() : 0};
}

// Keys that share one hash could be made beforehand while the key index
// used the library's unkeyed string hash: 47,000 such keys in a page call
// kept the call reader busy 33 s, ordinary keys 0.6 s. Such keys now cost
// what ordinary keys of the same bytes cost.
TEST(BoundedJson, KeysSharingOneHashAreReadAsFastAsOrdinaryKeys) {
  constexpr size_t kKeys = 30000;
  const std::vector<std::string> colliding = keys_sharing_one_hash(kKeys);
  if (colliding.empty()) GTEST_SKIP() << "this standard library hashes strings otherwise";
  std::vector<std::string> ordinary;  // the same bytes backwards
  for (const auto& key : colliding) ordinary.emplace_back(key.rbegin(), key.rend());
  const std::string colliding_text = object_of(colliding);
  const std::string ordinary_text = object_of(ordinary);
  ASSERT_EQ(colliding_text.size(), ordinary_text.size());

  // The least of five reads each, taken in turns, so that a busy machine
  // slows both alike.
  auto ordinary_time = std::chrono::nanoseconds::max();
  auto colliding_time = std::chrono::nanoseconds::max();
  for (int i = 0; i < 5; ++i) {
    const auto [ordinary_spent, ordinary_size] = read_time(ordinary_text);
    const auto [colliding_spent, colliding_size] = read_time(colliding_text);
    ASSERT_EQ(ordinary_size, kKeys);
    ASSERT_EQ(colliding_size, kKeys);
    ordinary_time = std::min(ordinary_time, ordinary_spent);
    colliding_time = std::min(colliding_time, colliding_spent);
  }
  EXPECT_LT(colliding_time, 8 * ordinary_time)
      << "keys sharing one hash: "
      << std::chrono::duration_cast<std::chrono::milliseconds>(colliding_time).count()
      << " ms, ordinary keys: "
      << std::chrono::duration_cast<std::chrono::milliseconds>(ordinary_time).count() << " ms";
}

// A reader that stops at a chosen key and records the parser's error.
struct StoppingReader : nlohmann::json_sax<Json> {
  std::string stop_at;
  std::string parser_error;
  int values = 0;

  bool null() override { return ++values, true; }
  bool boolean(bool) override { return ++values, true; }
  bool number_integer(number_integer_t) override { return ++values, true; }
  bool number_unsigned(number_unsigned_t) override { return ++values, true; }
  bool number_float(number_float_t, const string_t&) override { return ++values, true; }
  bool string(string_t&) override { return ++values, true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t& k) override { return k != stop_at; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    parser_error = e.what();
    return false;
  }
};

TEST(BoundedJson, ACallersReaderSeesTheWalkAndMayStopIt) {
  const JsonLimits limits{400000, 3};
  StoppingReader reader;
  reader.stop_at = "stop";
  auto stopped = sax_parse_bounded<Json>(R"({"a":1,"stop":2,"b":3})", reader, limits);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, JsonKind::Refused);
  EXPECT_EQ(reader.values, 1);

  StoppingReader broken;
  auto malformed = sax_parse_bounded<Json>(R"({"a":})", broken, limits);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind, JsonKind::Malformed);
  EXPECT_FALSE(broken.parser_error.empty()) << "the reader hears of the error too";

  StoppingReader deep;
  auto too_deep = sax_parse_bounded<Json>(test_support::deeply_nested_member("a"), deep, limits);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().kind, JsonKind::TooDeep);
}

class RegularFile : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return dir_ / name; }
  test_support::TempDir dir_;
};

TEST_F(RegularFile, OnlyARegularFileWithinTheLimitIsRead) {
  constexpr size_t kLimit = 64 * 1024;
  std::ofstream(path("small")) << "content";
  std::ofstream(path("at-limit")) << std::string(kLimit, 'x');
  test_support::plant(test_support::BadFile::Pipe, path("pipe"));
  test_support::plant(test_support::BadFile::EndlessLink, path("endless"));
  test_support::plant(test_support::BadFile::Huge, path("sparse"));
  fs::create_symlink(path("small"), path("link"));
  fs::create_directory(path("folder"));
  std::ofstream(path("over-limit")) << std::string(kLimit + 1, 'x');

  struct Case {
    std::string name;
    std::optional<FileKind> refused;  // nothing: read
    std::string describes;
  };
  const Case cases[] = {
      {"small", std::nullopt, ""},
      {"at-limit", std::nullopt, ""},
      {"link", std::nullopt, ""},
      {"pipe", FileKind::NotRegular, "not a regular file"},
      {"endless", FileKind::NotRegular, "not a regular file"},
      {"folder", FileKind::NotRegular, "not a regular file"},
      {"sparse", FileKind::TooLarge, "larger than 64 KiB"},
      {"over-limit", FileKind::TooLarge, "larger than 64 KiB"},
      {"missing", FileKind::System, "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto read = read_regular_file_bytes(path(c.name), kLimit);
    if (!c.refused) {
      ASSERT_TRUE(read) << c.name << ": " << describe(read.error(), kLimit);
      continue;
    }
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().kind, *c.refused) << c.name;
    EXPECT_EQ(describe(read.error(), kLimit), c.describes) << c.name;
    EXPECT_EQ(read.error().missing(), c.name == "missing") << c.name;
  }
  EXPECT_EQ(*read_regular_file_bytes(path("link"), kLimit), "content");
  EXPECT_EQ(read_regular_file_bytes(path("at-limit"), kLimit)->size(), kLimit);
}

}  // namespace
}  // namespace velmor
