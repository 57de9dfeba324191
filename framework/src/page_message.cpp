#include "framework/page_message.hpp"

#include <glib.h>

#include <charconv>

#include "framework/json.hpp"
#include "util/bounded_json.hpp"

namespace velmor::framework {

namespace {

// Command names are short; a longer line is no name.
constexpr size_t kMaxCommandLineBytes = 4096;

// The next line of `text` from `pos` (without its line feed), moving `pos`
// past it; nothing when no line feed follows within `limit` bytes.
std::optional<std::string_view> next_line(std::string_view text, size_t& pos, size_t limit) {
  const size_t end = text.substr(0, std::min(text.size(), pos + limit + 1)).find('\n', pos);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(pos, end - pos);
  pos = end + 1;
  return line;
}

std::optional<Bytes> unbase64(std::string_view text) {
  // g_base64_decode accepts anything; check the alphabet first.
  for (char c : text) {
    if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=')) return std::nullopt;
  }
  const std::string terminated(text);
  gsize size = 0;
  guchar* data = g_base64_decode(terminated.c_str(), &size);
  Bytes out(data, data + size);
  g_free(data);
  return out;
}

// Builds the arguments' value and notes, for each top-level member of an
// arguments object, the first key that an object inside it repeats.
class ArgumentsReader : public JsonBuilder<Json> {
 public:
  using JsonBuilder::JsonBuilder;

  RepeatedKeys repeated;

  bool start_object(std::size_t n) {
    if (depth_++ == 0) in_object_ = true;
    return JsonBuilder::start_object(n);
  }
  bool key(string_t& key) {
    if (depth_ == 1) member_ = key;
    const bool built = JsonBuilder::key(key);
    if (in_object_ && depth_ > 1 && key_repeated()) repeated.try_emplace(member_, key);
    return built;
  }
  bool end_object() {
    --depth_;
    return JsonBuilder::end_object();
  }
  bool start_array(std::size_t n) {
    ++depth_;
    return JsonBuilder::start_array(n);
  }
  bool end_array() {
    --depth_;
    return JsonBuilder::end_array();
  }

 private:
  size_t depth_ = 0;
  bool in_object_ = false;  // the arguments are an object
  std::string member_;      // the top-level member being read
};

}  // namespace

std::optional<CallEnvelope> open_call_envelope(std::string_view message, std::string_view key) {
  if (key.empty() || message.size() <= key.size() || !message.starts_with(key) ||
      message[key.size()] != '\n') {
    return std::nullopt;
  }
  size_t pos = key.size() + 1;
  auto id_text = next_line(message, pos, 20);
  CallEnvelope envelope{0, fail("the command name of the call could not be read"), {}};
  if (!id_text || id_text->empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(id_text->data(), id_text->data() + id_text->size(), envelope.id);
  if (ec != std::errc() || end != id_text->data() + id_text->size()) return std::nullopt;

  auto command_line = next_line(message, pos, kMaxCommandLineBytes);
  if (!command_line) return envelope;
  auto command = parse_bounded_json<Json>(*command_line, {kMaxCommandLineBytes, 1});
  if (!command || !command->is_string()) return envelope;
  envelope.command = command->get<std::string>();
  envelope.arguments = message.substr(pos);
  return envelope;
}

Result<CallArguments> read_call_arguments(std::string_view arguments) {
  if (arguments.size() > kMaxCallArgumentBytes) {
    return fail("they are larger than " + std::to_string(kMaxCallArgumentBytes / (1024 * 1024)) +
                " MiB");
  }
  if (arguments.starts_with('b')) {
    auto bytes = unbase64(arguments.substr(1));
    if (!bytes) return fail("the bytes are not Base64");
    return CallArguments{Payload(std::move(*bytes)), {}};
  }
  if (!arguments.starts_with('j')) return fail("they are in no known form");
  const std::string_view text = arguments.substr(1);
  const JsonLimits limits{kMaxCallArgumentBytes, kMaxCallArgumentDepth};
  Json value;
  ArgumentsReader reader(value);
  auto parsed = sax_parse_bounded<Json>(text, reader, limits);
  if (parsed) return CallArguments{Payload(std::move(value)), std::move(reader.repeated)};
  const JsonFailure& failure = parsed.error();
  if (failure.kind == JsonFailure::Kind::TooDeep)
    return fail("they are " + failure.describe(limits));
  // A text cut in the middle of a character pair (an emoji, say) reaches
  // the program as half of a UTF-16 surrogate pair, which JSON cannot hold.
  if (failure.parser_text.find("surrogate") != std::string::npos) {
    return fail("they hold text with half of a UTF-16 surrogate pair");
  }
  return fail("they are not valid JSON");
}

}  // namespace velmor::framework
