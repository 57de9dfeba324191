// Reading page arguments from a call's payload, with the JSON reader's
// messages for values of the wrong type.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "app/commands/dispatcher.hpp"
#include "util/debug_text.hpp"

namespace velmor::app::commands {

namespace {

std::string number_text(double value) {
  return framework::to_json_text(Json(value));
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + unexpected_value(value) + ", expected " + std::string(expected);
}

// For a value of the right JSON kind that is out of range; invalid_type is for the wrong kind.
std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + unexpected_value(value) + ", expected " + std::string(expected);
}

// The value read as `type`, or the JSON reader's message.
Result<ArgValue> read_as(const Json& v, ArgType type, const RecordDecoder* decoder) {
  const std::string_view word = type_word(type);
  switch (type) {
    case ArgType::String:
      if (v.is_string()) return ArgValue(v.get<std::string>());
      return fail(invalid_type(v, word));
    case ArgType::Boolean:
      if (v.is_boolean()) return ArgValue(v.get<bool>());
      return fail(invalid_type(v, word));
    case ArgType::Number:
      // Integers count as numbers too, so 7 is accepted and becomes 7.0f.
      if (v.is_number()) return ArgValue(static_cast<float>(v.get<double>()));
      return fail(invalid_type(v, word));
    case ArgType::U32:
    case ArgType::U64: {
      // Integers of either sign representation; negative ones are out of range.
      if (!v.is_number_integer()) return fail(invalid_type(v, word));
      // The sign is checked before the unsigned read below, which would turn -1 into a huge
      // number. A float such as 5.0 has already failed as the wrong type.
      if (!v.is_number_unsigned() && v.get<int64_t>() < 0) return fail(invalid_value(v, word));
      const uint64_t n = v.get<uint64_t>();
      if (type == ArgType::U64) return ArgValue(n);
      // 4294967296 is a valid U64 but one too large for U32, so it fails here instead of being cut
      // to 0.
      if (n > UINT32_MAX) return fail(invalid_value(v, word));
      return ArgValue(static_cast<uint32_t>(n));
    }
    case ArgType::Strings: {
      if (!v.is_array()) return fail(invalid_type(v, word));
      std::vector<std::string> out;
      for (const auto& e : v) {
        // The message names the offending element, not the list: ["a", 3] gives "invalid type:
        // integer `3`, expected a string". One bad element fails the whole argument.
        if (!e.is_string()) return fail(invalid_type(e, type_word(ArgType::String)));
        out.push_back(e.get<std::string>());
      }
      return ArgValue(std::move(out));
    }
    case ArgType::Any:
      return ArgValue(v);
    case ArgType::Record:
      // Without a decoder the record is passed on as raw JSON and cannot fail here. With one, the
      // decoder's own error text is returned.
      if (!decoder) return ArgValue(v);
      if (auto decoded = (*decoder)(v))
        return ArgValue(std::move(*decoded));
      else
        return fail(decoded.error().text);
  }
  return fail(invalid_type(v, word));
}

std::string invalid_args(std::string_view command, std::string_view key,
                         const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + detail;
}

}  // namespace

// Describes the value that was found. Scalars are shown with their content, while arrays and
// objects are only named, which keeps messages short for large payloads.
std::string unexpected_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + number_text(v.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + dbg::quoted(v.get<std::string>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unexpected value";
  }
}

// Gives an empty string when the value fits. No decoder is passed, so a Record or Any value fits
// whatever it holds.
std::string type_mismatch(const Json& value, ArgType type) {
  auto r = read_as(value, type, nullptr);
  return r ? std::string() : r.error().text;
}

// Converts through the shortest decimal text that identifies the float, so 0.1f becomes 0.1 in
// JSON. A plain widening to double would give 0.10000000149011612.
Json json_f32(float value) {
  // JSON has no notation for NaN or infinity, so they become null.
  if (!std::isfinite(value)) return nullptr;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return static_cast<double>(value);
  // to_chars writes no terminating zero, hence the string built from the exact range before strtod
  // reads it.
  return std::strtod(std::string(buf, end).c_str(), nullptr);
}

// Finds one parameter in the payload and reads it as its declared type. Errors come back as text
// for the page, and an absent optional value comes back as monostate.
Result<ArgValue> extract_argument(std::string_view command, const Param& param,
                                  framework::PageCall& call, const RecordDecoder* decoder) {
  const std::string_view key = param.key;
  const std::string c(command);
  const std::string k(key);
  if (call.has_bytes()) {
    return fail(invalid_args(command, key,
                             "command " + c + " expected a value for key " + k +
                                 " but the IPC call used a bytes payload"));
  }
  Json& payload = std::get<Json>(call.payload);
  Json* value = nullptr;
  // A payload that is not an object has no keys, so each parameter counts as missing.
  if (payload.is_object()) {
    if (auto it = payload.find(k); it != payload.end()) value = &*it;
  }
  const bool required = !param.optional && param.kind != ParamKind::State;
  // Null equals absence only for optional parameters. A required one goes on to the type check: a
  // string then fails with "invalid type: null, expected a string", while Any keeps the null as
  // its value.
  if (!value || (value->is_null() && !required)) {
    if (!required) return ArgValue(std::monostate{});
    return fail(invalid_args(command, key, "command " + c + " missing required key " + k));
  }
  if (param.kind == ParamKind::FrameChannel) {
    if (!value->is_string())
      return fail(invalid_args(command, key, type_mismatch(*value, ArgType::String)));
    const std::string text = value->get<std::string>();
    auto id = framework::parse_channel_reference(text);
    if (!id) {
      // This message is returned without the "invalid args" frame that the other failures get.
      return fail("invalid channel value `" + text + "`, expected a string in the `" +
                  std::string(framework::kChannelReferencePrefix) + "ID` format");
    }
    // The channel is tied to the webview that made the call.
    return ArgValue(framework::PageChannel(call.webview, *id));
  }
  // A record's reader takes every key once; the payload kept one of the two.
  if (param.type == ArgType::Record && decoder) {
    if (auto repeated = call.repeated_keys.find(key); repeated != call.repeated_keys.end())
      return fail(invalid_args(command, key, "duplicate field `" + repeated->second + "`"));
  }
  // Each argument is extracted once: a value handed over unchanged is taken
  // out of the payload rather than copied.
  if (param.type == ArgType::Any) return ArgValue(std::move(*value));
  auto read = read_as(*value, param.type, decoder);
  // Adds command and key to the bare message: true for volume gives "invalid args `volume` for
  // command `audio_room_volume`: invalid type: boolean `true`, expected f32".
  if (!read) return fail(invalid_args(command, key, read.error().text));
  return read;
}

}  // namespace velmor::app::commands
