// What a page's bridge sends the program for one call, and how the program
// reads it. One message is four parts separated by line feeds:
//
//   <invoke key> LF <call id in decimal> LF <command as a JSON string> LF <arguments>
//
// where the arguments are "j" and a JSON text, or "b" and Base64 bytes. The
// key and the id are read first: without the key the message is dropped
// unread, and with them every call can be answered, also when the rest
// cannot be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invoke.hpp"
#include "util/result.hpp"

namespace velmor::framework {

// Arguments larger than this are refused before they are parsed.
inline constexpr size_t kMaxCallArgumentBytes = 16 * 1024 * 1024;
// Arguments nested deeper than this are refused before anything walks them.
inline constexpr size_t kMaxCallArgumentDepth = 128;
// Arguments up to this size are read, and their value freed, on the event
// loop itself (a few milliseconds at most); larger ones are read on a
// thread of their own and freed on a runtime worker, so that no call holds
// the loop while its value is built or freed.
inline constexpr size_t kArgumentBytesReadOnLoop = 64 * 1024;

// The parts of a message that carried the page's key.
struct CallEnvelope {
  uint64_t id = 0;
  Result<std::string> command;  // the error says why the name cannot be read
  std::string_view arguments;   // still unread
};

// The envelope of `message`, or nothing when it does not start with `key`
// and a readable call id (such a message cannot be answered).
std::optional<CallEnvelope> open_call_envelope(std::string_view message, std::string_view key);

// The arguments of a call as read: the payload, and the keys the text
// repeats inside each top-level member (see PageCall).
struct CallArguments {
  Payload payload;
  RepeatedKeys repeated_keys;
};

// The arguments of a call: bounded in size and depth first, then parsed, in
// time linear in their size. The error says why they cannot be read.
Result<CallArguments> read_call_arguments(std::string_view arguments);

}  // namespace velmor::framework
