#include "test_server.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmor::testing {

struct TestServer::Impl {
  GSocketService* service = nullptr;
  GTlsCertificate* certificate = nullptr;
  std::unique_ptr<TempDir> dir;
  mutable std::mutex m;
  std::map<std::string, TestPage> pages;
  std::vector<std::string> requests;
};

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmor-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TestServer::TestServer() : impl_(std::make_unique<Impl>()) {}

TestServer::~TestServer() {
  if (impl_->service) {
    g_socket_service_stop(impl_->service);
    g_socket_listener_close(G_SOCKET_LISTENER(impl_->service));
    g_object_unref(impl_->service);
  }
  if (impl_->certificate) g_object_unref(impl_->certificate);
}

void TestServer::serve(const std::string& path, TestPage page) {
  std::lock_guard g(impl_->m);
  impl_->pages[path] = std::move(page);
}

std::vector<std::string> TestServer::requests() const {
  std::lock_guard g(impl_->m);
  return impl_->requests;
}

namespace {

std::string read_request_head(GInputStream* in) {
  std::string head;
  char c;
  while (head.size() < 16384) {
    gssize n = g_input_stream_read(in, &c, 1, nullptr, nullptr);
    if (n <= 0) break;
    head += c;
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) break;
  }
  return head;
}

gboolean on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* impl = static_cast<TestServer::Impl*>(data);
  GIOStream* stream = G_IO_STREAM(connection);
  GIOStream* tls = nullptr;
  if (impl->certificate) {
    tls = g_tls_server_connection_new(stream, impl->certificate, nullptr);
    if (!tls || !g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, nullptr)) {
      if (tls) g_object_unref(tls);
      return TRUE;
    }
    stream = tls;
  }
  const std::string head = read_request_head(g_io_stream_get_input_stream(stream));
  std::string path = "/";
  {
    std::istringstream line(head);
    std::string method;
    line >> method >> path;
  }
  const std::string bare = path.substr(0, path.find('?'));
  TestPage page{"text/plain", "not found", 404};
  {
    std::lock_guard g(impl->m);
    impl->requests.push_back(path);
    if (auto it = impl->pages.find(bare); it != impl->pages.end()) page = it->second;
  }
  std::string response = "HTTP/1.1 " + std::to_string(page.status) +
                         " X\r\nContent-Type: " + page.content_type +
                         "\r\nContent-Length: " + std::to_string(page.body.size()) +
                         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page.body;
  g_output_stream_write_all(g_io_stream_get_output_stream(stream), response.data(), response.size(),
                            nullptr, nullptr, nullptr);
  g_io_stream_close(stream, nullptr, nullptr);
  if (tls) g_object_unref(tls);
  return TRUE;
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
  g_signal_connect(impl_->service, "run", G_CALLBACK(on_run), impl_.get());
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

}  // namespace velmor::testing
