// The debug texts the logs and error messages use: Some(…)/None for optional
// values, "quoted" strings with escapes, Variant(…) and Variant { field: … }
// for enum variants and records, [a, b] for lists.
//
// A type takes part by offering `std::string debug_text(const T&)` found by
// argument-dependent lookup; the overloads below cover the basic types.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::dbg {

// "text" with \" \\ \n \r \t \0 and other control characters as \u{..};
// bytes that are not UTF-8 show as U+FFFD (one for each longest broken start
// of a sequence), so the result is always valid UTF-8.
std::string quoted(std::string_view s);

inline std::string debug_text(std::string_view s) { return dbg::quoted(s); }
inline std::string debug_text(const std::string& s) { return dbg::quoted(s); }
inline std::string debug_text(const char* s) { return dbg::quoted(s); }
inline std::string debug_text(bool b) { return b ? "true" : "false"; }
std::string debug_text(double v);
std::string debug_text(float v);
// 1.5s, 59.9s, 60s; below a second 250ms, 1.5µs, 7ns (negative counts as 0).
std::string debug_text(std::chrono::nanoseconds d);
template <class I>
  requires std::is_integral_v<I> && (!std::is_same_v<I, bool>)
std::string debug_text(I v) {
  return std::to_string(v);
}

template <class T>
std::string debug_text(const std::optional<T>& v);
template <class T>
std::string debug_text(const std::vector<T>& v);

// Calls the debug_text overload for any value, found here or by ADL.
template <class T>
std::string of(const T& v) {
  return debug_text(v);
}

template <class T>
std::string debug_text(const std::optional<T>& v) {
  return v ? "Some(" + of(*v) + ")" : "None";
}

template <class T>
std::string debug_text(const std::vector<T>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += of(v[i]);
  }
  return out + "]";
}

// Name(payload)
inline std::string tuple(std::string_view name, std::string_view payload) {
  return std::string(name) + "(" + std::string(payload) + ")";
}

// Name { a: x, b: y }   (fields already in debug form); "Name" when empty.
std::string record(std::string_view name,
                   const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace velmor::dbg
