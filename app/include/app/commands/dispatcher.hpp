// The page command dispatcher: the one invoke handler for the program's own
// page commands. It matches the name against the command table, extracts the
// command's arguments in order, runs the command's body on the event loop or
// as a task, and answers the call exactly once.
//
// Subsystems register the bodies of their commands; a command of the table
// whose body is not registered is not handled, so the framework answers
// "Command <name> not found".
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/commands/call_order.hpp"
#include "app/commands/command_table.hpp"
#include "framework/app.hpp"
#include "framework/invoke.hpp"
#include "framework/json.hpp"
#include "util/result.hpp"

namespace velmor::app::commands {

using Json = framework::Json;
// A command's result: its JSON answer or its error text.
using Outcome = Result<Json>;

// A command body that handed a blocking step to the pool answers later, from
// that step's continuation.
struct Deferred {};
using Reply = std::variant<Outcome, Deferred>;

class CommandCall;
using CommandBody = std::function<Reply(CommandCall& call)>;
// Reads a Record argument: the decoded value, or the JSON reader's message.
using RecordDecoder = std::function<Result<std::any>(const Json& value)>;
using RecordDecoders = std::map<std::string, RecordDecoder, std::less<>>;

// One extracted page argument; monostate when an optional one is not given.
using ArgValue = std::variant<std::monostate, std::string, bool, float, uint32_t, uint64_t,
                              std::vector<std::string>, Json, framework::PageChannel, std::any>;

// Extracts one page argument (or frame channel) of `command` from `call`; a
// value of any JSON type is taken out of the payload. Fails with the text
// the page's call is rejected with.
Result<ArgValue> extract_argument(std::string_view command, const Param& param,
                                  framework::PageCall& call,
                                  const RecordDecoder* decoder = nullptr);

// The JSON reader's message when `value` is not of `type`, e.g.
// invalid type: string "loud", expected f32
std::string type_mismatch(const Json& value, ArgType type);
// How the JSON reader names a value it did not expect: `string "x"`,
// "integer `7`", "floating point `1.5`", "null", "sequence", "map".
std::string unexpected_value(const Json& value);

// A 32-bit float as a JSON number with the fewest digits that read back to
// the same float (0.1f answers 0.1, not 0.10000000149011612).
Json json_f32(float value);

// The call as a command body sees it: its extracted arguments by key, the
// application, the calling window. Copies share the call.
class CommandCall {
 public:
  struct Shared;
  explicit CommandCall(std::shared_ptr<Shared> shared);

  const CommandSpec& command() const;
  const framework::AppHandle& app() const;
  const framework::WebviewRef& webview() const;
  // The calling window.
  framework::Window window() const;

  const std::string& string(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  float number(std::string_view key) const;
  uint32_t u32(std::string_view key) const;
  uint64_t u64(std::string_view key) const;
  const std::vector<std::string>& strings(std::string_view key) const;
  const Json& value(std::string_view key) const;
  const framework::PageChannel& channel(std::string_view key) const;
  template <class T>
  const T& record(std::string_view key) const {
    return std::any_cast<const T&>(std::get<std::any>(argument(key)));
  }

  // Hands `step` to the blocking pool; `then` runs on a runtime worker with
  // its value and gives the answer. When the step ends abnormally (it
  // failed with a panic) the call is answered with the text of that end.
  template <class T>
  Reply blocking(std::function<T()> step, std::function<Outcome(T)> then) {
    return blocking_or<T>(std::move(step), [then = std::move(then)](Result<T> r) -> Outcome {
      if (!r) return fail(r.error().text);
      return then(std::move(*r));
    });
  }
  // Like blocking, but `then` also decides the answer to an abnormal end.
  // A command registered with a call order starts the step only after the
  // steps of the calls before it have been answered.
  template <class T>
  Reply blocking_or(std::function<T()> step, std::function<Outcome(Result<T>)> then) {
    CommandCall self = *this;
    in_turn(
        [self, step = std::move(step), then = std::move(then)](const CallOrder::EndTurn& end_turn) {
          self.app().runtime().spawn_blocking<T>(step, [self, then, end_turn](Result<T> r) mutable {
            self.answer_from([&] { return then(std::move(r)); });
            end_turn();
          });
        });
    return Deferred{};
  }

  // Answers the call (once; later answers are ignored).
  void answer(const Outcome& outcome) const;
  // Answers what `produce` gives; when it fails with a panic, the panic is
  // recorded and the call answered with the text of that end.
  void answer_from(const std::function<Outcome()>& produce) const;

 private:
  const ArgValue& argument(std::string_view key) const;
  // Runs `start` now, or in the call's turn when its command keeps an order.
  void in_turn(CallOrder::Step start) const;
  std::shared_ptr<Shared> s_;
};

class CommandRegistry {
 public:
  struct Entry {
    const CommandSpec* command = nullptr;
    CommandBody body;
    RecordDecoders decoders;
    std::shared_ptr<CallOrder> order;
  };

  // Registers the body of a command of the table (with the decoders of its
  // Record arguments). A name outside the table, or one registered twice, is
  // a fatal stop. Task commands that share an `order` run their blocking
  // steps one after the other, in the order their calls arrived.
  void add(std::string_view name, CommandBody body, RecordDecoders decoders = {},
           std::shared_ptr<CallOrder> order = nullptr);
  const Entry* find(std::string_view name) const;

  // Names the managed state that a State parameter's key stands for.
  template <framework::ManagedState T>
  void bind_state(std::string_view key) {
    states_[std::string(key)] = [](const framework::StateRegistry& r) {
      return r.try_state<T>() != nullptr;
    };
  }
  // Whether the state of `key` is managed (false for an unbound key).
  bool state_present(std::string_view key, const framework::StateRegistry& states) const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
  std::map<std::string, std::function<bool(const framework::StateRegistry&)>, std::less<>> states_;
};

// Handles one admitted call: answers whether the name is a command with a
// registered body. A handled call is answered exactly once, now (loop
// commands, argument errors) or from its task.
bool dispatch_page_command(const std::shared_ptr<const CommandRegistry>& registry,
                           framework::AppHandle app, framework::PageCall& call);

// The invoke handler for the application builder.
framework::InvokeHandler make_invoke_handler(std::shared_ptr<const CommandRegistry> registry);

}  // namespace velmor::app::commands
