/*
 * Checks the two steps that turn a page's message into a call. open_call_envelope expects the key,
 * the id and the command each on a line of its own and hands on the rest unread;
 * read_call_arguments then reads that rest as JSON or bytes, by its first letter. A wrong key or
 * id yields no envelope, while a bad command or bad arguments yield an error text that can be sent
 * back. The messages are put together by hand, so a change of the line format has to be followed
 * here.
 */
#include "framework/page_message.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/testing/hostile_input.hpp"

namespace velmor::framework {
namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";

// Only the arrays count as levels: nested(2) gives "[[0]]", which is two deep.
std::string nested(size_t depth, const std::string& inner = "0") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(CallEnvelope, OnlyAMessageWithTheKeyAndAnIdIsOpened) {
  // A key one character shorter or longer is as wrong as another key. 18446744073709551616 is
  // 2^64, one more than an unsigned 64-bit id can hold; its neighbour below is accepted further
  // down.
  const std::vector<std::pair<std::string, std::string>> dropped = {
      {"no key", "7\n\"echo\"\nj{}"},
      {"another key", std::string(32, 'f') + "\n7\n\"echo\"\nj{}"},
      {"the key cut short", kKey.substr(1) + "\n7\n\"echo\"\nj{}"},
      {"the key run on", kKey + "0\n7\n\"echo\"\nj{}"},
      {"the key alone", kKey},
      {"no id", kKey + "\n\n\"echo\"\nj{}"},
      {"an id that is no number", kKey + "\nx\n\"echo\"\nj{}"},
      {"a negative id", kKey + "\n-1\n\"echo\"\nj{}"},
      {"an id beyond 64 bits", kKey + "\n18446744073709551616\n\"echo\"\nj{}"},
      {"an id without its line end", kKey + "\n7"},
      {"a huge message without the key", std::string(50 * 1024 * 1024, '[')},
  };
  // Failures print the label and not the message, which is 50 MiB long in one case.
  for (const auto& [what, message] : dropped) {
    EXPECT_FALSE(open_call_envelope(message, kKey)) << what;
  }
  EXPECT_FALSE(open_call_envelope("\n7\n\"echo\"\nj{}", "")) << "a web view without a key";

  // The envelope's arguments are a view into the message, which must outlive
  // it.
  const std::string message = kKey + "\n18446744073709551615\n\"plugin:event|emit\"\nj{}";
  auto envelope = open_call_envelope(message, kKey);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->id, 18446744073709551615u);
  // The command is a result inside the envelope and needs its own check before it is dereferenced.
  ASSERT_TRUE(envelope->command);
  EXPECT_EQ(*envelope->command, "plugin:event|emit");
  EXPECT_EQ(envelope->arguments, "j{}");
}

// With the key and an id, a call can be answered, also when its name cannot
// be read.
TEST(CallEnvelope, ACommandThatCannotBeReadIsStillAnswerable) {
  // Each line fails for a different reason, yet all give one and the same text, and the id 9 must
  // come through each time.
  const std::vector<std::pair<std::string, std::string>> unreadable = {
      {"half of a surrogate pair", "\"echo\\ud83d\""},
      {"not a text", "7"},
      {"no JSON", "echo"},
      {"too long", "\"" + std::string(5000, 'a') + "\""},
  };
  for (const auto& [what, line] : unreadable) {
    const std::string message = kKey + "\n9\n" + line + "\nj{}";
    auto envelope = open_call_envelope(message, kKey);
    ASSERT_TRUE(envelope) << what;
    EXPECT_EQ(envelope->id, 9u) << what;
    ASSERT_FALSE(envelope->command) << what;
    EXPECT_EQ(envelope->command.error().text, "the command name of the call could not be read")
        << what;
  }
  // The name is readable, but its line has no end and no arguments follow, so the command counts
  // as failed while the envelope still opens.
  const std::string without_arguments = kKey + "\n9\n\"echo\"";
  auto no_arguments = open_call_envelope(without_arguments, kKey);
  ASSERT_TRUE(no_arguments);
  EXPECT_FALSE(no_arguments->command);
}

TEST(CallArguments, AreReadAsJsonOrBytes) {
  auto json = read_call_arguments("j{\"b\":1,\"a\":[true,null]}");
  ASSERT_TRUE(json) << json.error().text;
  // "b" stays before "a": the payload keeps the order of the text and does not sort its keys.
  EXPECT_EQ(to_json_text(std::get<Json>(json->payload)), R"({"b":1,"a":[true,null]})");
  // The leading b names the form and is not part of the data; AP8H decodes to the bytes 0, 255 and
  // 7.
  auto bytes = read_call_arguments("bAP8H");
  ASSERT_TRUE(bytes) << bytes.error().text;
  EXPECT_EQ(std::get<Bytes>(bytes->payload), (Bytes{0, 255, 7}));
  // Two escaped halves make one character: D83D and DE00 join to U+1F600, which is four bytes in
  // UTF-8.
  auto surrogates = read_call_arguments("j\"\\ud83d\\ude00\"");
  ASSERT_TRUE(surrogates) << surrogates.error().text;
  EXPECT_EQ(std::get<Json>(surrogates->payload), "\xF0\x9F\x98\x80");
  // Exactly the limit is still accepted; the refusals below begin one level deeper.
  EXPECT_TRUE(read_call_arguments("j" + nested(kMaxCallArgumentDepth)));
  // Brackets inside texts do not count as nesting.
  EXPECT_TRUE(read_call_arguments("j[\"" + std::string(1000, '[') + "\\\"" +
                                  std::string(1000, '{') + "\"]"));
}

// What a strict reader of a member refuses: the first key that an object
// inside it repeats, found while the text is read (the payload keeps only
// one of the two values).
TEST(CallArguments, NameTheFirstKeyRepeatedInsideEachMember) {
  struct Case {
    std::string name;
    std::string arguments;
    RepeatedKeys repeated;
  };
  // Where the closing brace of the wide object stands. The last case cuts it off there, adds a
  // second "k3" and closes the object again.
  const size_t wide_object_end = test_support::wide_object(500).size() - 1;
  // The result maps each top-level member to one key. In "the first of two", "url" repeats earlier
  // in the text than "name" and is the one kept. Keys are compared within one object only, so
  // siblings may share "id", and a top-level member that occurs twice is not reported itself.
  const Case cases[] = {
      {"none", R"({"events":[{"id":"a","name":"n"}],"calendars":1})", {}},
      {"inside a record", R"({"events":[{"id":"a","id":"b"}],"calendars":1})", {{"events", "id"}}},
      {"the first of two",
       R"({"events":[{"x":{"url":1,"url":2}},{"name":1,"name":2}]})",
       {{"events", "url"}}},
      {"in two members", R"({"a":{"k":1,"k":2},"b":[{"j":1,"j":2}]})", {{"a", "k"}, {"b", "j"}}},
      {"the same key in sibling objects", R"({"events":[{"id":1},{"id":2}]})", {}},
      {"a repeated member itself", R"({"events":[],"events":[{"id":1}]})", {}},
      {"in both copies of a repeated member",
       R"({"events":[{"id":1,"id":2}],"events":[{"name":1,"name":2}]})",
       {{"events", "id"}}},
      {"arguments that are no object", R"([{"id":1,"id":2}])", {}},
      {"inside a wide object",
       R"({"files":)" + test_support::wide_object(500).substr(0, wide_object_end) + R"(,"k3":1}})",
       {{"files", "k3"}}},
  };
  for (const auto& c : cases) {
    auto read = read_call_arguments("j" + c.arguments);
    ASSERT_TRUE(read) << c.name << ": " << read.error().text;
    EXPECT_EQ(read->repeated_keys, c.repeated) << c.name;
  }
}

// 95,000 keys in a call of 1 MiB took 13 s to read while the ordered object
// looked for each key among those before it.
TEST(CallArguments, AWideObjectIsReadInWellUnderASecond) {
  const std::string arguments = "j" + test_support::wide_object(95000);
  // The optional is a place for the result that the timed lambda fills in.
  std::optional<Result<CallArguments>> read;
  const auto spent = test_support::thread_cpu_time([&] { read = read_call_arguments(arguments); });
  // The star matters: without it the check would only say that the optional is filled, not that
  // the reading succeeded.
  ASSERT_TRUE(*read);
  // All keys must have arrived, so the speed is not won by dropping any.
  EXPECT_EQ(std::get<Json>((*read)->payload).size(), 95000u);
  EXPECT_LT(spent, test_support::time_bound(std::chrono::seconds(1)));
}

TEST(CallArguments, ThatCannotBeReadSayWhy) {
  const std::string deeper = "they are nested deeper than 128 levels";
  const std::string half = "they hold text with half of a UTF-16 surrogate pair";
  const std::string invalid = "they are not valid JSON";
  // Depth is reported even for brackets that never close, so the reader stops at the limit before
  // it finds the text incomplete. The case with the null character shows that the text behind it
  // is seen and not cut off. The last text passes the size limit by its quotes alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"j" + nested(kMaxCallArgumentDepth + 1), deeper},
      {"j{\"event\":\"x\",\"payload\":" + nested(50'000) + "}", deeper},
      {"j" + std::string(50'000, '['), deeper},
      {"j{\"title\":\"Meeting \\ud83d\"}", half},
      {"j{\"title\":\"\\ude00 later\"}", half},
      {"j{", invalid},
      {"j{} {}", invalid},
      {"j", invalid},
      {std::string("j{}") + '\0' + "{\"more\":1}", invalid},
      {"b!!", "the bytes are not Base64"},
      {"", "they are in no known form"},
      {"x{}", "they are in no known form"},
      {"j\"" + std::string(kMaxCallArgumentBytes, 'x') + "\"", "they are larger than 16 MiB"},
  };
  for (const auto& [arguments, why] : cases) {
    auto read = read_call_arguments(arguments);
    // Only the first 60 characters are printed, as the largest case is over 16 MiB.
    ASSERT_FALSE(read) << arguments.substr(0, 60);
    EXPECT_EQ(read.error().text, why) << arguments.substr(0, 60);
  }
}

}  // namespace
}  // namespace velmor::framework
