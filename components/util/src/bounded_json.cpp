#include "util/bounded_json.hpp"

namespace velmor {

std::string JsonFailure::describe(const JsonLimits& limits) const {
  switch (kind) {
    case Kind::TooLarge:
      return "larger than " + std::to_string(limits.max_bytes) + " bytes";
    case Kind::TooDeep:
      return "nested deeper than " + std::to_string(limits.max_depth) + " levels";
    case Kind::Malformed:
      return parser_text;
    case Kind::Refused:
      break;
  }
  return "refused by its reader";
}

namespace detail {

Result<void, JsonFailure> check_json_text(std::string_view text, const JsonLimits& limits,
                                          const JsonReadOptions& options) {
  if (text.size() > limits.max_bytes) return fail(JsonFailure{JsonFailure::Kind::TooLarge, {}});
  if (options.whole_text && text.find('\0') != std::string_view::npos) {
    return fail(JsonFailure{JsonFailure::Kind::Malformed, "a NUL byte in the text"});
  }
  return {};
}

}  // namespace detail

}  // namespace velmor
