#include "test_server.hpp"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <list>
#include <sstream>
#include <thread>

namespace velmor::testing {

// A connection's thread, and whether it has finished serving.
struct ServedConnection {
  std::shared_ptr<std::atomic<bool>> done;
  std::jthread thread;
};

struct TestServer::Impl {
  GSocketListener* listener = g_socket_listener_new();
  GTlsCertificate* certificate = nullptr;
  // Ends the accept and the I/O of every connection when the server goes.
  GCancellable* cancel = g_cancellable_new();
  std::unique_ptr<TempDir> dir;
  mutable std::mutex m;
  int serving = 0;  // connections accepted and not yet done with
  std::map<std::string, TestPage> pages;
  std::vector<std::string> requests;
  std::jthread acceptor;
  // Touched by the acceptor while it runs and by the server's end after it
  // was joined.
  std::list<ServedConnection> connections;

  // The cancellable's wake-up descriptor is made here, before any thread of
  // the server exists: made on demand by the acceptor, it would be handed to
  // the cancel under GLib's own locks, which ThreadSanitizer cannot see.
  Impl() { (void)g_cancellable_get_fd(cancel); }
  ~Impl() {
    g_object_unref(listener);
    if (certificate) g_object_unref(certificate);
    g_cancellable_release_fd(cancel);
    g_object_unref(cancel);
  }
};

TestServer::TestServer() : impl_(std::make_unique<Impl>()) {}

// Every thread of the server is joined before its state goes: nothing of it
// serves, or touches the TLS library, once the server is gone.
TestServer::~TestServer() {
  g_cancellable_cancel(impl_->cancel);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  impl_->connections.clear();
  g_socket_listener_close(impl_->listener);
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

// The body at once, or a tenth of its pace every 100 ms until it is sent,
// the client has gone or the server goes.
void write_body(GOutputStream* out, const TestPage& page, GCancellable* cancel) {
  if (page.bytes_per_second == 0) {
    g_output_stream_write_all(out, page.body.data(), page.body.size(), nullptr, cancel, nullptr);
    return;
  }
  const size_t step = std::max<size_t>(1, page.bytes_per_second / 10);
  for (size_t at = 0; at < page.body.size(); at += step) {
    const size_t n = std::min(step, page.body.size() - at);
    if (!g_output_stream_write_all(out, page.body.data() + at, n, nullptr, cancel, nullptr) ||
        !g_output_stream_flush(out, cancel, nullptr)) {
      return;
    }
    for (int i = 0; i < 10 && !g_cancellable_is_cancelled(cancel); ++i) g_usleep(10'000);
  }
}

void serve_connection(GSocketConnection* connection, TestServer::Impl& server) {
  GCancellable* cancel = server.cancel;
  GIOStream* stream = G_IO_STREAM(connection);
  GIOStream* tls = nullptr;
  if (server.certificate) {
    tls = g_tls_server_connection_new(stream, server.certificate, nullptr);
    if (!tls || !g_tls_connection_handshake(G_TLS_CONNECTION(tls), cancel, nullptr)) {
      if (tls) g_object_unref(tls);
      return;
    }
    stream = tls;
  }
  const std::string head = read_request_head(g_io_stream_get_input_stream(stream), cancel);
  if (g_cancellable_is_cancelled(cancel)) {
    if (tls) g_object_unref(tls);
    return;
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
  std::string head_out = "HTTP/1.1 " + std::to_string(page.status) +
                         " X\r\nContent-Type: " + page.content_type + "\r\n";
  if (page.announce_length) {
    head_out += "Content-Length: " + std::to_string(page.body.size()) + "\r\n";
  }
  head_out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  GOutputStream* out = g_io_stream_get_output_stream(stream);
  if (g_output_stream_write_all(out, head_out.data(), head_out.size(), nullptr, cancel, nullptr)) {
    write_body(out, page, cancel);
  }
  g_io_stream_close(stream, cancel, nullptr);
  if (tls) g_object_unref(tls);
}

// Takes connections until the server goes, each served on a thread of its
// own; a connection's thread is joined once the next one comes after it
// finished, or when the server goes.
void accept_connections(TestServer::Impl& server) {
  for (;;) {
    GSocketConnection* connection =
        g_socket_listener_accept(server.listener, nullptr, server.cancel, nullptr);
    if (!connection) return;  // the server goes (or cannot take any more)
    server.connections.remove_if([](const ServedConnection& c) { return c.done->load(); });
    {
      std::lock_guard g(server.m);
      ++server.serving;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    server.connections.push_back({done, std::jthread([&server, connection, done] {
                                    serve_connection(connection, server);
                                    g_object_unref(connection);
                                    {
                                      std::lock_guard g(server.m);
                                      --server.serving;
                                    }
                                    *done = true;
                                  })});
  }
}

}  // namespace

Status TestServer::listen(uint16_t port) {
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  g_object_unref(loopback);
  GSocketAddress* effective = nullptr;
  GError* error = nullptr;
  const bool ok = g_socket_listener_add_address(impl_->listener, address, G_SOCKET_TYPE_STREAM,
                                                G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error);
  g_object_unref(address);
  if (!ok) {
    std::string text = error->message;
    g_error_free(error);
    return fail("cannot listen on port " + std::to_string(port) + ": " + text);
  }
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
  g_object_unref(effective);
  impl_->acceptor = std::jthread([impl = impl_.get()] { accept_connections(*impl); });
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
