// The page commands: the names the platform's pages call, the arguments each
// one reads in order, where it runs and which window's pages may call it.
#pragma once

#include <span>
#include <string_view>

namespace velmor::app::commands {

// Where a command runs: to its end on the event loop as the call arrives, as
// a task on the asynchronous runtime, or as a task that hands a blocking step
// to the runtime's blocking pool.
enum class Runs { Loop, Task, TaskPool };

// JSON types of page arguments.
enum class ArgType {
  String,   // "a string"
  Boolean,  // "a boolean"
  Number,   // any number, read as a 32-bit float: "f32"
  U32,      // "u32"
  U64,      // "u64"
  Strings,  // an array of strings: "a sequence"
  Any,      // any value, handed over unchanged
  Record,   // decoded by the command's own decoder (agent names, records)
};

enum class ParamKind {
  PageArgument,  // read from the payload under its key
  FrameChannel,  // a page argument holding a channel reference
  State,         // a managed state, named by its key ("state", "notes", …)
  Window,        // the calling window and its web view
};

struct Param {
  ParamKind kind;
  std::string_view key;
  ArgType type = ArgType::Any;
  bool optional = false;
};

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::string_view admitted_from;  // "main", "recorder", or empty: no window
  std::span<const Param> params;   // in extraction order
};

// The 54 commands, in the order of the page command table.
std::span<const CommandSpec> command_table();

// The command of exactly this name (byte for byte), or nothing.
const CommandSpec* find_command(std::string_view name);

// The expected-type word of the JSON reader's messages.
std::string_view type_word(ArgType type);

}  // namespace velmor::app::commands
