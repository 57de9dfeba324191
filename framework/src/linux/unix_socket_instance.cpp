// The single instance over a Unix socket in a folder private to the user.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/json.hpp"
#include "framework/plugins/single_instance.hpp"
#include "system/user_dirs.hpp"
#include "util/bounded_json.hpp"
#include "util/late_threads.hpp"
#include "util/log.hpp"
#include "util/thread.hpp"
#include "util/unique_fd.hpp"

namespace velmor::framework {

namespace {

constexpr std::string_view kLogTarget = "single_instance";
constexpr const char* kSocketName = "instance.sock";
constexpr const char* kLockName = "instance.lock";
// A hand-over is a short argument list; anything longer is not ours.
constexpr size_t kMaxMessage = 256 * 1024;
// How long a start may take to send its whole message.
constexpr int kPeerTimeoutMs = 2000;
// Starts read at the same time.
constexpr size_t kMaxPendingStarts = 16;
constexpr int kAnswerTimeoutMs = 5000;
constexpr std::string_view kAcknowledgement = "ok\n";

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The folder must be a real folder of this user that nobody else can enter:
// otherwise another account could place a socket there and read what a
// second start hands over.
Status ensure_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return fail("Could not create " + folder.parent_path().string() + ": " + ec.message());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(errno_text("Could not create " + folder.string()));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return fail(errno_text("Could not read " + folder.string()));
  if (!S_ISDIR(st.st_mode)) return fail(folder.string() + " is not a folder");
  if (st.st_uid != ::getuid()) return fail(folder.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0) return fail(folder.string() + " is open to other users");
  return {};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(addr.sun_path)) return fail("socket path too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

// Waits until `fd` is ready for `events`; false on a time-out or an error.
bool wait_ready(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & (events | POLLHUP)) != 0;
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side, within `limit` bytes and the time-out.
Result<std::string> read_to_end(int fd, size_t limit, int timeout_ms) {
  std::string out;
  char buffer[4096];
  for (;;) {
    if (!wait_ready(fd, POLLIN, timeout_ms)) return fail("no answer in time");
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text("read failed"));
    if (n == 0) return out;
    out.append(buffer, static_cast<size_t>(n));
    if (out.size() > limit) return fail("message too long");
  }
}

// The listening socket and what the listener thread needs, shared with that
// thread so it never reaches into a plug-in that has gone.
struct Listener {
  UniqueFd socket;
  UniqueFd wake;
  SecondInstanceHandler handler;
};

// One accepted start whose message is still arriving.
struct Connection {
  UniqueFd fd;
  std::chrono::steady_clock::time_point deadline;
  std::string received;
};

// Reads what `connection` has sent so far without waiting for more. True once
// the peer closed its side and the whole message is in; a failure ends the
// connection.
Result<bool> read_available(Connection& connection) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n < 0) return fail(errno_text("read failed"));
    if (n == 0) return true;
    connection.received.append(buffer, static_cast<size_t>(n));
    if (connection.received.size() > kMaxMessage) return fail("message too long");
  }
}

void take_message(const Listener& listener, const AppHandle& app, Connection& connection) {
  auto message = decode_instance_message(connection.received);
  if (!message) {
    log::warn(kLogTarget, "a second start was not read", {log::f("error", message.error().text)});
    return;
  }
  app.run_on_main_thread([handler = listener.handler, app, m = std::move(*message)]() mutable {
    if (handler) handler(app, std::move(m.arguments), std::move(m.working_folder));
  });
  write_all(connection.fd.get(), kAcknowledgement);
}

// Serves every connected start at once, each within its own deadline, so a
// peer that sends slowly (or not at all) holds up nobody but itself. The
// application is held weakly: the plug-in, and so this thread, live inside it.
void serve(const std::shared_ptr<Listener>& listener, const std::weak_ptr<detail::AppCore>& app) {
  using Clock = std::chrono::steady_clock;
  std::vector<Connection> connections;
  std::vector<pollfd> fds;
  for (;;) {
    const auto now = Clock::now();
    int timeout_ms = -1;
    fds.assign({{listener->socket.get(), POLLIN, 0}, {listener->wake.get(), POLLIN, 0}});
    for (const Connection& c : connections) {
      fds.push_back({c.fd.get(), POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      const int wait = static_cast<int>(std::clamp<int64_t>(left, 0, kPeerTimeoutMs));
      timeout_ms = timeout_ms < 0 ? wait : std::min(timeout_ms, wait);
    }
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      log::error(kLogTarget, "instance listener failed", {log::f("error", std::strerror(errno))});
      return;
    }
    if (fds[1].revents != 0) return;

    // Finished, failed and late connections leave; the others stay. Entries
    // of `fds` past the first two are the connections, in order.
    std::vector<Connection> still_open;
    for (size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      if (fds[i + 2].revents != 0) {
        auto complete = read_available(c);
        if (!complete) {
          log::warn(kLogTarget, "a second start was not read",
                    {log::f("error", complete.error().text)});
          continue;
        }
        if (*complete) {
          if (auto core = app.lock()) take_message(*listener, AppHandle(std::move(core)), c);
          continue;
        }
      }
      if (Clock::now() >= c.deadline) {
        log::warn(kLogTarget, "a second start was not read",
                  {log::f("error", std::string("no whole message in time"))});
        continue;
      }
      still_open.push_back(std::move(c));
    }
    connections = std::move(still_open);

    if (fds[0].revents == 0) continue;
    for (;;) {
      UniqueFd peer(
          ::accept4(listener->socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!peer) break;
      if (!peer_is_same_user(peer.get())) {
        log::warn(kLogTarget, "a start of another user was refused");
        continue;
      }
      // Many starts at once are not a user starting the program: the oldest
      // make room.
      if (connections.size() >= kMaxPendingStarts) {
        log::warn(kLogTarget, "a second start was not read",
                  {log::f("error", std::string("too many starts at once"))});
        connections.erase(connections.begin());
      }
      connections.push_back(
          {std::move(peer), Clock::now() + std::chrono::milliseconds(kPeerTimeoutMs), {}});
    }
  }
}

class UnixSocketInstance final : public SingleInstancePlugin {
 public:
  UnixSocketInstance(std::filesystem::path folder, SecondInstanceHandler handler)
      : folder_(std::move(folder)), handler_(std::move(handler)) {}
  ~UnixSocketInstance() override { stop(); }

  Result<Claim> claim(const std::vector<std::string>& arguments,
                      const std::string& working_folder) override {
    if (auto ok = ensure_private_folder(folder_); !ok) return fail(ok.error().text);
    auto addr = socket_address(folder_ / kSocketName);
    if (!addr) return fail(addr.error().text);
    // Two starts at the same moment must not both find no instance and both
    // bind: the lock orders them.
    UniqueFd lock(::open((folder_ / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) return fail(errno_text("Could not open the instance lock"));
    while (::flock(lock.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return fail(errno_text("Could not take the instance lock"));
    }

    if (auto handed = hand_over(*addr, arguments, working_folder)) {
      if (*handed) return Claim::HandedOver;
    } else {
      return fail(handed.error().text);
    }
    // Nobody listens: whatever lies at the path is a socket left by an
    // instance that did not end cleanly.
    ::unlink(addr->sun_path);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return fail(errno_text("Could not create the instance socket"));
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 ||
        ::listen(listener.get(), 16) != 0) {
      return fail(errno_text("Could not listen on " + std::string(addr->sun_path)));
    }
    socket_path_ = addr->sun_path;
    listener_ = std::make_shared<Listener>();
    listener_->socket = std::move(listener);
    listener_->handler = handler_;
    return Claim::First;
  }

  Status setup(AppHandle& app) override {
    if (!listener_) return {};
    listener_->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!listener_->wake)
      return fail(errno_text("Could not create the instance listener's wake-up"));
    std::weak_ptr<detail::AppCore> weak = app.core();
    auto thread = Thread::spawn({std::string("velmor-instance"), 0},
                                [listener = listener_, weak](std::stop_token) {
                                  serving_thread() = std::this_thread::get_id();
                                  serve(listener, weak);
                                });
    if (!thread) return fail("Could not start the instance listener: " + thread.error().text);
    thread_ = std::move(*thread);
    return {};
  }

  void on_exit(AppHandle&) override { stop(); }

 private:
  // True when a running instance took the arguments; false when there is
  // none (nothing listens, or the socket is gone).
  Result<bool> hand_over(const sockaddr_un& addr, const std::vector<std::string>& arguments,
                         const std::string& working_folder) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(errno_text("Could not create a socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
      if (errno == ECONNREFUSED || errno == ENOENT) return false;
      return fail(errno_text("Could not reach the running instance"));
    }
    if (!peer_is_same_user(fd.get())) {
      // The folder is private, so this cannot be a program of another user
      // unless someone with more rights put it there: treat it as no
      // instance and take the path over.
      log::warn(kLogTarget, "the instance socket belongs to another user; replacing it");
      return false;
    }
    if (!write_all(fd.get(), encode_instance_message(arguments, working_folder)) ||
        ::shutdown(fd.get(), SHUT_WR) != 0) {
      return fail(errno_text("Could not hand the arguments to the running instance"));
    }
    auto answer = read_to_end(fd.get(), kAcknowledgement.size(), kAnswerTimeoutMs);
    if (!answer || *answer != kAcknowledgement) {
      return fail("The running instance did not take the arguments");
    }
    return true;
  }

  // The listener thread's id, as that thread sees it.
  static std::thread::id& serving_thread() {
    thread_local std::thread::id id;
    return id;
  }

  void stop() {
    std::lock_guard g(stop_mutex_);
    if (!listener_) return;
    if (listener_->wake) {
      const uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(listener_->wake.get(), &one, sizeof(one));
    }
    if (thread_.joinable()) {
      // The listener itself may drop the last hold on the application and so
      // end this plug-in: it cannot wait for itself, ends on the wake-up, and
      // is kept by the process's keeper, which joins it once it has ended.
      if (serving_thread() == std::this_thread::get_id()) {
        late_threads().keep("velmor-instance", std::move(thread_));
      } else {
        thread_.join();
      }
    }
    ::unlink(socket_path_.c_str());
    listener_.reset();
  }

  std::filesystem::path folder_;
  SecondInstanceHandler handler_;
  std::mutex stop_mutex_;
  std::shared_ptr<Listener> listener_;
  std::string socket_path_;
  Thread thread_;
};

}  // namespace

std::shared_ptr<SingleInstancePlugin> make_unix_socket_instance(std::filesystem::path folder,
                                                                SecondInstanceHandler handler) {
  return std::make_shared<UnixSocketInstance>(std::move(folder), std::move(handler));
}

std::filesystem::path instance_folder(const std::string& identifier, const system::EnvLookup& env,
                                      const std::optional<std::string>& account_home) {
  if (auto dir = env("XDG_RUNTIME_DIR");
      dir && !dir->empty() && std::filesystem::path(*dir).is_absolute()) {
    return std::filesystem::path(*dir) / identifier;
  }
  // Not the shared temporary folder: there another user could take the name
  // first and so keep every start of this user from finding the others.
  if (auto cache =
          system::resolve_user_dir(system::UserDir::Cache, identifier, env, account_home)) {
    return *cache / "instance";
  }
  return std::filesystem::temp_directory_path() /
         (identifier + "-" + std::to_string(static_cast<unsigned>(::getuid())));
}

std::string encode_instance_message(const std::vector<std::string>& arguments,
                                    const std::string& working_folder) {
  Json message = Json::object();
  message["arguments"] = arguments;
  message["working_folder"] = working_folder;
  // Arguments need not be valid UTF-8; such bytes are replaced rather than
  // failing the whole hand-over.
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<InstanceMessage> decode_instance_message(std::string_view text) {
  // The message is an object holding a list: deeper nesting is not ours.
  const JsonLimits limits{kMaxMessage, 2};
  auto parsed = parse_bounded_json<Json>(text, limits);
  if (!parsed) return fail("not a JSON object: " + parsed.error().describe(limits));
  const Json& value = *parsed;
  if (!value.is_object()) return fail("not a JSON object");
  auto args = value.find("arguments");
  auto folder = value.find("working_folder");
  if (args == value.end() || !args->is_array() || folder == value.end() || !folder->is_string()) {
    return fail("arguments or working folder missing");
  }
  InstanceMessage out;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return fail("an argument is not a string");
    out.arguments.push_back(arg.get<std::string>());
  }
  out.working_folder = folder->get<std::string>();
  return out;
}

}  // namespace velmor::framework
