#include "util/debug_text.hpp"

#include <cmath>
#include <charconv>
#include <cstdio>
#include <string>

namespace velmor::dbg {

namespace {

// How many bytes at the start of `s` (which begins with a byte of 0x80 or
// more) form one well-formed UTF-8 sequence; otherwise 0, with `bad` set to
// the length of the longest start of one (at least 1), which one U+FFFD
// replaces.
size_t utf8_sequence(std::string_view s, size_t& bad) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  bad = 1;
  if (length == 0) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (i >= s.size() || b(i) < lo || b(i) > hi) return 0;
    bad = i + 1;
  }
  return length;
}

}  // namespace

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Text that is not UTF-8 shows the replacement character, as a lossy
      // reading of it would.
      size_t bad = 0;
      const size_t length = utf8_sequence(s.substr(i), bad);
      out += length ? s.substr(i, length) : std::string_view("\xEF\xBF\xBD");
      i += length ? length : bad;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {
// The shortest text that reads back as the same value: plain decimals with
// ".0" on whole numbers, exponent form ("1e16", "1e-5") outside
// [1e-4, 1e16), as debug forms of floating-point values show them.
template <class F>
std::string float_text(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[128];
  F mag = std::fabs(v);
  bool scientific = mag != 0 && (mag < F(1e-4) || mag >= F(1e16));
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           scientific ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (scientific) {
    // to_chars writes "1e+16" / "1.5e-07"; the debug form is "1e16" / "1.5e-7".
    size_t e = s.find('e');
    std::string mant = s.substr(0, e);
    int exp = std::stoi(s.substr(e + 1));
    return mant + "e" + std::to_string(exp);
  }
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string debug_text(double v) { return float_text(v); }
std::string debug_text(float v) { return float_text(v); }

namespace {

// `whole` followed by the fraction `part / scale` without trailing zeros.
std::string decimal(uint64_t whole, uint64_t part, uint64_t scale, std::string_view unit) {
  std::string out = std::to_string(whole);
  if (part != 0) {
    std::string digits = std::to_string(part + scale).substr(1);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + std::string(unit);
}

}  // namespace

std::string debug_text(std::chrono::nanoseconds d) {
  const uint64_t ns = d.count() > 0 ? static_cast<uint64_t>(d.count()) : 0;
  if (ns >= 1'000'000'000) {
    return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 1'000'000'000, "s");
  }
  if (ns >= 1'000'000) return decimal(ns / 1'000'000, ns % 1'000'000, 1'000'000, "ms");
  if (ns >= 1'000) return decimal(ns / 1'000, ns % 1'000, 1'000, "\u00b5s");
  return std::to_string(ns) + "ns";
}

std::string record(std::string_view name,
                   const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out(name);
  if (fields.empty()) return out;
  out += " { ";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ", ";
    out += fields[i].first + ": " + fields[i].second;
  }
  return out + " }";
}

}  // namespace velmor::dbg
