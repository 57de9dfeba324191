// One page call as the framework hands it to the program, the resolver that
// answers it, and the channel through which a command streams to the page.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/json.hpp"
#include "util/result.hpp"

namespace velmor::framework {

class AppHandle;
class Window;

namespace detail {
struct WebviewCore;
struct Answerer;
}  // namespace detail

// The web view a call came from. Stays valid after the web view is gone;
// what is sent to a gone web view is dropped.
// The web view a call came from, and the document it showed then. Stays
// valid after the web view is gone; what is sent to a gone web view or to a
// document that has been replaced is dropped.
class WebviewRef {
 public:
  WebviewRef() = default;
  WebviewRef(std::weak_ptr<detail::WebviewCore> core, std::string label, uint64_t generation);

  const std::string& label() const { return label_; }
  uint64_t generation() const { return generation_; }
  // Whether the web view still shows that document.
  bool alive() const;
  const std::weak_ptr<detail::WebviewCore>& core() const { return core_; }

 private:
  std::weak_ptr<detail::WebviewCore> core_;
  std::string label_;
  uint64_t generation_ = 0;
};

// A page-side channel, bound to the document that created it: messages reach
// the page's Channel object in the order they were sent. Sending never waits
// for the page or for the main thread, from any thread.
class PageChannel {
 public:
  PageChannel() = default;
  PageChannel(WebviewRef webview, uint32_t id);

  uint32_t id() const { return id_; }
  const WebviewRef& webview() const { return webview_; }

  // Fails only when the page is gone.
  Status send(const Json& message) const;
  // The page receives an ArrayBuffer.
  Status send_bytes(const std::vector<uint8_t>& bytes) const;

 private:
  WebviewRef webview_;
  uint32_t id_ = 0;
};

// Answers a page call exactly once, from any thread; later answers are
// ignored. The answer reaches the page on the main thread.
class Resolver {
 public:
  // Receives the one answer: whether it is a success, and the value (for a
  // failure, the error text as a JSON string).
  using Sink = std::function<void(bool ok, const Json& value)>;

  Resolver() = default;
  explicit Resolver(std::shared_ptr<detail::Answerer> answerer);
  // A resolver that hands its answer to `sink` on the answering thread
  // (calls made by the program itself, tests).
  static Resolver to(Sink sink);

  // The page's promise resolves with `value`.
  void resolve(Json value);
  // The page's promise is rejected with `text` (sent as a JSON string).
  void reject(std::string text);
  bool answered() const;

 private:
  std::shared_ptr<detail::Answerer> answerer_;
};

using Bytes = std::vector<uint8_t>;
using Payload = std::variant<Json, Bytes>;
// Top-level member to the first key repeated inside it.
using RepeatedKeys = std::map<std::string, std::string, std::less<>>;

struct PageCall {
  std::string command;  // as the page sent it
  Payload payload;      // an object of arguments, or raw bytes
  // For each top-level member of the arguments object, the first key that
  // an object inside it repeats, found as the page's text was read: the
  // payload kept only one of the two values, a strict reader refuses it.
  RepeatedKeys repeated_keys;
  // The size of the arguments as the page sent them (0 for calls made in
  // the program).
  size_t arguments_bytes = 0;
  WebviewRef webview;  // the calling web view
  Resolver resolver;

  bool has_bytes() const { return std::holds_alternative<Bytes>(payload); }
  const std::string& window_label() const { return webview.label(); }
};

// The program's invoke handler: answers whether it handles `call.command`; a
// handled call is answered through its resolver, now or later. The framework
// rejects a call that is not handled with "Command <name> not found".
using InvokeHandler = std::function<bool(AppHandle app, PageCall& call)>;

// Parses a channel reference, "__CHANNEL__:" and a decimal id.
std::optional<uint32_t> parse_channel_reference(std::string_view text);
inline constexpr std::string_view kChannelReferencePrefix = "__CHANNEL__:";

}  // namespace velmor::framework
