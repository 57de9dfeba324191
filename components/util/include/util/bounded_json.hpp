// Reading JSON that comes from outside the program (files, peers, servers,
// pages) with limits on its size and on how deeply its arrays and objects
// nest. The library's own walk of a value (copying, comparing, printing) is
// recursive, so a value nested tens of thousands deep would exhaust the
// stack long after it was parsed: such a text is refused while it is read,
// before any value of it exists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace velmor {

struct JsonLimits {
  size_t max_bytes = 1024 * 1024;
  // Arrays and objects inside each other; the top level counts as one.
  size_t max_depth = 128;
};

struct JsonReadOptions {
  // Only white space may follow the value (else the rest is left unread).
  bool whole_text = true;
  bool ignore_comments = false;
};

struct JsonFailure {
  enum class Kind {
    TooLarge,   // the text is longer than the limit
    TooDeep,    // it nests deeper than the limit
    Malformed,  // it is not JSON; `parser_text` says why
    Refused,    // the caller's reader stopped the walk
  };
  Kind kind = Kind::Malformed;
  std::string parser_text;

  // "larger than N bytes", "nested deeper than N levels", the parser's text,
  // or "refused by its reader".
  std::string describe(const JsonLimits& limits) const;
};

namespace detail {

// Passes the walk on to `inner` and stops it where the text breaks a limit.
template <class BasicJson, class Sax>
class BoundedSax {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  BoundedSax(Sax& inner, size_t max_depth) : inner_(inner), max_depth_(max_depth) {}

  bool null() { return inner_.null(); }
  bool boolean(bool v) { return inner_.boolean(v); }
  bool number_integer(number_integer_t v) { return inner_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return inner_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return inner_.number_float(v, s); }
  bool string(string_t& v) { return inner_.string(v); }
  bool binary(binary_t& v) { return inner_.binary(v); }
  bool start_object(std::size_t n) { return open() && inner_.start_object(n); }
  bool key(string_t& v) { return inner_.key(v); }
  bool end_object() { return close() && inner_.end_object(); }
  bool start_array(std::size_t n) { return open() && inner_.start_array(n); }
  bool end_array() { return close() && inner_.end_array(); }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    failure_ = JsonFailure{JsonFailure::Kind::Malformed, e.what()};
    stopped_here_ = true;
    inner_.parse_error(position, token, e);
    return false;
  }

  // Why the walk stopped early: a limit or the parser's error when they
  // stopped it, else the inner reader did.
  JsonFailure failure() const {
    return stopped_here_ ? failure_ : JsonFailure{JsonFailure::Kind::Refused, {}};
  }

 private:
  bool open() {
    if (++depth_ <= max_depth_) return true;
    failure_ = JsonFailure{JsonFailure::Kind::TooDeep, {}};
    stopped_here_ = true;
    return false;
  }
  bool close() {
    --depth_;
    return true;
  }

  Sax& inner_;
  size_t max_depth_;
  size_t depth_ = 0;
  bool stopped_here_ = false;
  JsonFailure failure_;
};

Result<void, JsonFailure> check_json_text(std::string_view text, const JsonLimits& limits,
                                          const JsonReadOptions& options);

}  // namespace detail

// Walks `text` with the library's SAX reader `sax` (one of
// nlohmann::json_sax<BasicJson>'s shape), within `limits`. A NUL byte, which
// the library would take for the end of the text, is refused when the whole
// text is read.
template <class BasicJson, class Sax>
Result<void, JsonFailure> sax_parse_bounded(std::string_view text, Sax& sax,
                                            const JsonLimits& limits,
                                            const JsonReadOptions& options = {}) {
  if (auto checked = detail::check_json_text(text, limits, options); !checked) return checked;
  detail::BoundedSax<BasicJson, Sax> bounded(sax, limits.max_depth);
  const bool ok =
      BasicJson::sax_parse(text.begin(), text.end(), &bounded, BasicJson::input_format_t::json,
                           options.whole_text, options.ignore_comments);
  if (!ok) return fail(bounded.failure());
  return {};
}

// The value of `text`, within `limits`.
template <class BasicJson = nlohmann::ordered_json>
Result<BasicJson, JsonFailure> parse_bounded_json(std::string_view text, const JsonLimits& limits,
                                                  const JsonReadOptions& options = {}) {
  BasicJson value;
  nlohmann::detail::json_sax_dom_parser<BasicJson> builder(value, /*allow_exceptions=*/false);
  if (auto walked = sax_parse_bounded<BasicJson>(text, builder, limits, options); !walked) {
    return fail(std::move(walked).error());
  }
  return value;
}

}  // namespace velmor
