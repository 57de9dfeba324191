#include "app/commands/dispatcher.hpp"

#include "framework/page_message.hpp"
#include "util/panic.hpp"

namespace velmor::app::commands {

struct CommandCall::Shared {
  const CommandRegistry::Entry* entry = nullptr;
  framework::AppHandle app;
  framework::PageCall call;
  std::map<std::string, ArgValue, std::less<>> args;
  // The call's place among the calls of its command's order.
  std::optional<CallOrder::Place> place;
};

namespace {

// Records the panic in flight and answers the call with the text of that end.
void answer_abnormal_end(const CommandCall& call) {
  auto info = panic_info_from_current_exception(std::source_location::current());
  report_panic(info);
  call.answer(fail(framework::panicked_task_text(info.message.value_or(""))));
}

// Extracts the parameters in order and runs the body; every way out answers
// the call, except a body that hands its answer to a blocking step.
void run_command(const CommandRegistry& registry, const std::shared_ptr<CommandCall::Shared>& s) {
  CommandCall call(s);
  const CommandSpec& command = *s->entry->command;
  for (const Param& param : command.params) {
    switch (param.kind) {
      case ParamKind::Window:
        continue;
      case ParamKind::State:
        if (!registry.state_present(param.key, s->app.states())) {
          call.answer(fail("the managed state `" + std::string(param.key) + "` of command `" +
                           std::string(command.name) + "` is not managed"));
          return;
        }
        continue;
      case ParamKind::PageArgument:
      case ParamKind::FrameChannel: {
        auto decoder = s->entry->decoders.find(param.key);
        auto value =
            extract_argument(command.name, param, s->call,
                             decoder == s->entry->decoders.end() ? nullptr : &decoder->second);
        if (!value) {
          call.answer(fail(value.error().text));
          return;
        }
        s->args.insert_or_assign(std::string(param.key), std::move(*value));
        continue;
      }
    }
  }
  Reply reply = s->entry->body(call);
  if (auto* outcome = std::get_if<Outcome>(&reply)) call.answer(*outcome);
}

}  // namespace

// --- CommandCall ---

CommandCall::CommandCall(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

const CommandSpec& CommandCall::command() const {
  return *s_->entry->command;
}
const framework::AppHandle& CommandCall::app() const {
  return s_->app;
}
const framework::WebviewRef& CommandCall::webview() const {
  return s_->call.webview;
}
framework::Window CommandCall::window() const {
  return framework::Window(s_->app, s_->call.webview.label());
}

const ArgValue& CommandCall::argument(std::string_view key) const {
  auto it = s_->args.find(key);
  if (it == s_->args.end()) {
    panic("command " + std::string(command().name) + " has no argument " + std::string(key));
  }
  return it->second;
}

namespace {
template <class T>
const T& required(const ArgValue& v, std::string_view key) {
  if (const T* p = std::get_if<T>(&v)) return *p;
  panic("argument " + std::string(key) + " read as the wrong type");
}
template <class T>
std::optional<T> optional(const ArgValue& v, std::string_view key) {
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return required<T>(v, key);
}
}  // namespace

const std::string& CommandCall::string(std::string_view key) const {
  return required<std::string>(argument(key), key);
}
std::optional<std::string> CommandCall::optional_string(std::string_view key) const {
  return optional<std::string>(argument(key), key);
}
bool CommandCall::boolean(std::string_view key) const {
  return required<bool>(argument(key), key);
}
std::optional<bool> CommandCall::optional_boolean(std::string_view key) const {
  return optional<bool>(argument(key), key);
}
float CommandCall::number(std::string_view key) const {
  return required<float>(argument(key), key);
}
uint32_t CommandCall::u32(std::string_view key) const {
  return required<uint32_t>(argument(key), key);
}
uint64_t CommandCall::u64(std::string_view key) const {
  return required<uint64_t>(argument(key), key);
}
const std::vector<std::string>& CommandCall::strings(std::string_view key) const {
  return required<std::vector<std::string>>(argument(key), key);
}
const Json& CommandCall::value(std::string_view key) const {
  return required<Json>(argument(key), key);
}
const framework::PageChannel& CommandCall::channel(std::string_view key) const {
  return required<framework::PageChannel>(argument(key), key);
}

void CommandCall::in_turn(CallOrder::Step start) const {
  if (!s_->place) {
    start([] {});
    return;
  }
  CallOrder::Place place = std::move(*s_->place);
  s_->place.reset();
  // A step that fails to start ends its call, as it would in the body.
  std::move(place).start([self = *this, start = std::move(start)](const CallOrder::EndTurn& end) {
    try {
      start(end);
    } catch (...) {
      answer_abnormal_end(self);
      end();
    }
  });
}

void CommandCall::answer(const Outcome& outcome) const {
  auto& resolver = s_->call.resolver;
  if (outcome) {
    resolver.resolve(*outcome);
  } else {
    resolver.reject(outcome.error().text);
  }
}

void CommandCall::answer_from(const std::function<Outcome()>& produce) const {
  try {
    answer(produce());
  } catch (...) {
    answer_abnormal_end(*this);
  }
}

// --- CommandRegistry ---

void CommandRegistry::add(std::string_view name, CommandBody body, RecordDecoders decoders,
                          std::shared_ptr<CallOrder> order) {
  const CommandSpec* command = find_command(name);
  if (!command) panic("no page command is named " + std::string(name));
  if (entries_.contains(name)) panic("page command " + std::string(name) + " registered twice");
  if (order && command->runs == Runs::Loop) {
    panic("page command " + std::string(name) + " runs on the event loop and keeps no order");
  }
  entries_.emplace(std::string(name),
                   Entry{command, std::move(body), std::move(decoders), std::move(order)});
}

const CommandRegistry::Entry* CommandRegistry::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

bool CommandRegistry::state_present(std::string_view key,
                                    const framework::StateRegistry& states) const {
  auto it = states_.find(key);
  return it != states_.end() && it->second(states);
}

// --- dispatch ---

bool dispatch_page_command(const std::shared_ptr<const CommandRegistry>& registry,
                           framework::AppHandle app, framework::PageCall& call) {
  const CommandRegistry::Entry* entry = registry->find(call.command);
  if (!entry) return false;
  auto shared = std::make_shared<CommandCall::Shared>();
  shared->entry = entry;
  shared->app = app;
  shared->call = std::move(call);
  if (entry->command->runs == Runs::Loop) {
    // A command that fails abnormally on the loop ends its call, as it
    // would end its task, not the program.
    try {
      run_command(*registry, shared);
    } catch (...) {
      answer_abnormal_end(CommandCall(shared));
    }
    // Large arguments take about as long to free as they took to build.
    if (shared->call.arguments_bytes > framework::kArgumentBytesReadOnLoop) {
      app.runtime().spawn([spent = std::move(shared)] {});
    }
  } else {
    // The call's place in its order is taken here, as the calls arrive; the
    // tasks themselves may start in another order.
    if (entry->order) shared->place.emplace(entry->order->take());
    app.runtime().spawn(
        [registry, shared] {
          try {
            run_command(*registry, shared);
          } catch (...) {
            answer_abnormal_end(CommandCall(shared));
          }
          // A call that ended without a blocking step lets the next one go.
          shared->place.reset();
        },
        // A call still queued when the application shuts down is answered
        // with the end of its task; a page that is gone hears nothing.
        [shared] { CommandCall(shared).answer(fail(framework::cancelled_task_text())); });
  }
  return true;
}

framework::InvokeHandler make_invoke_handler(std::shared_ptr<const CommandRegistry> registry) {
  return [registry = std::move(registry)](framework::AppHandle app, framework::PageCall& call) {
    return dispatch_page_command(registry, std::move(app), call);
  };
}

}  // namespace velmor::app::commands
