// Reading JSON that comes from outside the program (files, peers, servers,
// pages) with limits on its size and on how deeply its arrays and objects
// nest. The library's own walk of a value (copying, comparing, printing) is
// recursive, so a value nested tens of thousands deep would exhaust the
// stack long after it was parsed: such a text is refused while it is read,
// before any value of it exists.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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

// The hash of a key from outside, keyed with a secret drawn once per
// process (SipHash): keys that share one hash cannot be made beforehand, so
// no text can pile its keys into one bucket of an index.
size_t outside_key_hash(std::string_view key);

}  // namespace detail

// The SAX reader that builds the value of a walk, as the library's own
// builder does, in time linear in the text; a caller's reader may derive
// from it. The library's ordered object finds a key by looking at every
// member before it, so an object of n members cost n²/2 comparisons (a call
// of 95,000 keys took seconds); here an object that grows past a few members
// gets an index of its keys. A repeated key keeps its first place and takes
// its last value, as with the library.
template <class BasicJson>
class JsonBuilder {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  explicit JsonBuilder(BasicJson& root) : root_(root) {}

  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(number_integer_t v) { return add(v); }
  bool number_unsigned(number_unsigned_t v) { return add(v); }
  bool number_float(number_float_t v, const string_t&) { return add(v); }
  bool string(string_t& v) { return add(v); }
  bool binary(binary_t& v) { return add(std::move(v)); }
  bool start_object(std::size_t) {
    open_.push_back(Open{place(BasicJson::value_t::object), {}});
    return true;
  }
  bool key(string_t& key) {
    const size_t before = open_.back().size();
    member_ = &open_.back().member(key);
    key_repeated_ = open_.back().size() == before;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(Open{place(BasicJson::value_t::array), {}});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  // Whether the last key was one its object had already.
  bool key_repeated() const { return key_repeated_; }

 private:
  using object_t = typename BasicJson::object_t;
  // Objects that keep their members in a list (the ordered object) are
  // indexed; the others find keys in logarithmic time themselves.
  static constexpr bool kListedMembers = requires(object_t & o) { o.back(); };
  // Up to this many members a look along the list is cheaper than an index.
  static constexpr size_t kIndexFrom = 16;

  // The positions of one object's members, hashed by their keys.
  class KeyIndex {
   public:
    // Indexes `members`, whose keys all differ.
    explicit KeyIndex(const object_t& members)
        : positions_(members.size() * 2, Hash{&members}, Equal{&members}) {
      for (size_t i = 0; i < members.size(); ++i) positions_.insert(i);
    }
    // Indexes the member just added at the end; when its key is taken,
    // gives the position of the earlier member instead.
    std::optional<size_t> add_last() {
      auto [it, added] = positions_.insert(positions_.hash_function().members->size() - 1);
      if (added) return std::nullopt;
      return *it;
    }

   private:
    struct Hash {
      const object_t* members;
      size_t operator()(size_t i) const {
        return detail::outside_key_hash(members->begin()[static_cast<std::ptrdiff_t>(i)].first);
      }
    };
    struct Equal {
      const object_t* members;
      bool operator()(size_t a, size_t b) const {
        const auto first = members->begin();
        return first[static_cast<std::ptrdiff_t>(a)].first ==
               first[static_cast<std::ptrdiff_t>(b)].first;
      }
    };
    std::unordered_set<size_t, Hash, Equal> positions_;
  };

  struct Open {
    BasicJson* value;
    std::unique_ptr<KeyIndex> index;

    size_t size() const { return value->size(); }

    // The value of member `key`: a new member at the end, or the earlier
    // one of that key.
    BasicJson& member(const string_t& key) {
      object_t& members = value->template get_ref<object_t&>();
      if constexpr (!kListedMembers) {
        return members[key];
      } else {
        if (!index) {
          for (auto& [k, v] : members) {
            if (k == key) return v;
          }
          members.emplace_back(key, nullptr);
          if (members.size() >= kIndexFrom) index = std::make_unique<KeyIndex>(members);
          return members.back().second;
        }
        members.emplace_back(key, nullptr);
        const std::optional<size_t> earlier = index->add_last();
        if (!earlier) return members.back().second;
        members.pop_back();
        return members.begin()[static_cast<std::ptrdiff_t>(*earlier)].second;
      }
    }
  };

  // Where the next value goes: the root, the end of the open array, or the
  // member whose key came last.
  template <class Value>
  BasicJson* place(Value&& v) {
    if (open_.empty()) {
      root_ = BasicJson(std::forward<Value>(v));
      return &root_;
    }
    BasicJson& parent = *open_.back().value;
    if (parent.is_array()) {
      auto& items = parent.template get_ref<typename BasicJson::array_t&>();
      items.emplace_back(std::forward<Value>(v));
      return &items.back();
    }
    *member_ = BasicJson(std::forward<Value>(v));
    return member_;
  }
  template <class Value>
  bool add(Value&& v) {
    place(std::forward<Value>(v));
    return true;
  }

  BasicJson& root_;
  std::vector<Open> open_;
  BasicJson* member_ = nullptr;
  bool key_repeated_ = false;
};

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
  JsonBuilder<BasicJson> builder(value);
  if (auto walked = sax_parse_bounded<BasicJson>(text, builder, limits, options); !walked) {
    return fail(std::move(walked).error());
  }
  return value;
}

}  // namespace velmor
