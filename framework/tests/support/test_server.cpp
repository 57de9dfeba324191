#include "test_server.hpp"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmor::testing {

// Shared between the server and the service's worker threads: a worker that
// the service already started when the server goes keeps it alive, sees
// `closing` and leaves.
struct TestServer::Impl {
  GSocketService* service = nullptr;
  GTlsCertificate* certificate = nullptr;
  // Cancels the I/O of connections still being served when the server goes.
  GCancellable* cancel = g_cancellable_new();
  std::unique_ptr<TempDir> dir;
  mutable std::mutex m;
  std::condition_variable idle;
  bool closing = false;
  int serving = 0;  // connections inside on_run
  std::map<std::string, TestPage> pages;
  std::vector<std::string> requests;

  ~Impl() {
    if (certificate) g_object_unref(certificate);
    g_object_unref(cancel);
  }
};

TestServer::TestServer() : impl_(std::make_shared<Impl>()) {}

// The service runs each connection on a thread of its own that the service
// does not join: the server stops taking connections, cancels those in
// progress and waits until none is served any more, so that no worker uses
// the server (or the TLS library) after it is gone.
TestServer::~TestServer() {
  if (!impl_->service) return;
  g_socket_service_stop(impl_->service);
  g_socket_listener_close(G_SOCKET_LISTENER(impl_->service));
  {
    std::lock_guard g(impl_->m);
    impl_->closing = true;
  }
  g_cancellable_cancel(impl_->cancel);
  {
    std::unique_lock lock(impl_->m);
    impl_->idle.wait(lock, [&] { return impl_->serving == 0; });
  }
  g_object_unref(impl_->service);
}

void TestServer::serve(const std::string& path, TestPage page) {
  std::lock_guard g(impl_->m);
  impl_->pages[path] = std::move(page);
}

int TestServer::connections_in_progress() const {
  std::lock_guard g(impl_->m);
  return impl_->serving;
}

std::vector<std::string> TestServer::requests() const {
  std::lock_guard g(impl_->m);
  return impl_->requests;
}

namespace {

std::string read_request_head(GInputStream* in, GCancellable* cancel) {
  std::string head;
  char c;
  while (head.size() < 16384) {
    gssize n = g_input_stream_read(in, &c, 1, cancel, nullptr);
    if (n <= 0) break;
    head += c;
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) break;
  }
  return head;
}

// Counts a connection as served from its start to its end, unless the server
// is already going.
class Serving {
 public:
  explicit Serving(TestServer::Impl& impl) : impl_(impl) {
    std::lock_guard g(impl_.m);
    admitted_ = !impl_.closing;
    if (admitted_) ++impl_.serving;
  }
  ~Serving() {
    if (!admitted_) return;
    std::lock_guard g(impl_.m);
    if (--impl_.serving == 0) impl_.idle.notify_all();
  }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
  bool admitted() const { return admitted_; }

 private:
  TestServer::Impl& impl_;
  bool admitted_ = false;
};

gboolean serve_connection(GSocketConnection* connection, TestServer::Impl& server) {
  Serving serving(server);
  if (!serving.admitted()) return TRUE;
  GCancellable* cancel = server.cancel;
  GIOStream* stream = G_IO_STREAM(connection);
  GIOStream* tls = nullptr;
  if (server.certificate) {
    tls = g_tls_server_connection_new(stream, server.certificate, nullptr);
    if (!tls || !g_tls_connection_handshake(G_TLS_CONNECTION(tls), cancel, nullptr)) {
      if (tls) g_object_unref(tls);
      return TRUE;
    }
    stream = tls;
  }
  const std::string head = read_request_head(g_io_stream_get_input_stream(stream), cancel);
  if (g_cancellable_is_cancelled(cancel)) {
    if (tls) g_object_unref(tls);
    return TRUE;
  }
  std::string path = "/";
  {
    std::istringstream line(head);
    std::string method;
    line >> method >> path;
  }
  const std::string bare = path.substr(0, path.find('?'));
  TestPage page{"text/plain", "not found", 404};
  {
    std::lock_guard g(server.m);
    server.requests.push_back(path);
    if (auto it = server.pages.find(bare); it != server.pages.end()) page = it->second;
  }
  std::string response = "HTTP/1.1 " + std::to_string(page.status) +
                         " X\r\nContent-Type: " + page.content_type +
                         "\r\nContent-Length: " + std::to_string(page.body.size()) +
                         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page.body;
  g_output_stream_write_all(g_io_stream_get_output_stream(stream), response.data(), response.size(),
                            nullptr, cancel, nullptr);
  g_io_stream_close(stream, cancel, nullptr);
  if (tls) g_object_unref(tls);
  return TRUE;
}

gboolean on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  return serve_connection(connection, **static_cast<std::shared_ptr<TestServer::Impl>*>(data));
}

}  // namespace

Status TestServer::listen(uint16_t port) {
  impl_->service = g_threaded_socket_service_new(8);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  g_object_unref(loopback);
  GSocketAddress* effective = nullptr;
  GError* error = nullptr;
  const bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(impl_->service), address,
                                                G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                                nullptr, &effective, &error);
  g_object_unref(address);
  if (!ok) {
    std::string text = error->message;
    g_error_free(error);
    return fail("cannot listen on port " + std::to_string(port) + ": " + text);
  }
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
  g_object_unref(effective);
  // A worker that is already past the service's stop still finds the shared
  // part; the service drops it when it is finalized.
  g_signal_connect_data(
      impl_->service, "run", G_CALLBACK(on_run), new std::shared_ptr<Impl>(impl_),
      [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Impl>*>(p); },
      GConnectFlags(0));
  g_socket_service_start(impl_->service);
  return {};
}

Result<std::unique_ptr<TestServer>> TestServer::start_https(std::vector<std::string> hosts,
                                                            uint16_t port) {
  std::unique_ptr<TestServer> server(new TestServer());
  server->impl_->dir = std::make_unique<TempDir>();
  const auto dir = server->impl_->dir->path();
  std::string san;
  for (auto& h : hosts) san += (san.empty() ? "DNS:" : ",DNS:") + h;
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout '" +
                              (dir / "key.pem").string() + "' -out '" +
                              (dir / "cert.pem").string() + "' -subj '/CN=" + hosts.front() +
                              "' -addext 'subjectAltName=" + san + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return fail("openssl could not make a test certificate");
  GError* error = nullptr;
  server->impl_->certificate = g_tls_certificate_new_from_files((dir / "cert.pem").c_str(),
                                                                (dir / "key.pem").c_str(), &error);
  if (!server->impl_->certificate) {
    std::string text = error->message;
    g_error_free(error);
    return fail("test certificate: " + text);
  }
  std::ifstream in(dir / "cert.pem");
  std::stringstream pem;
  pem << in.rdbuf();
  server->certificate_pem_ = pem.str();
  if (auto s = server->listen(port); !s) return fail(s.error().text);
  return server;
}

Result<std::unique_ptr<TestServer>> TestServer::start_http() {
  std::unique_ptr<TestServer> server(new TestServer());
  if (auto s = server->listen(0); !s) return fail(s.error().text);
  return server;
}

HeldPort::HeldPort(bool listening) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (listening && ::listen(fd_, 4) != 0) ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
}

HeldPort::~HeldPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string HeldPort::http_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

}  // namespace velmor::testing
