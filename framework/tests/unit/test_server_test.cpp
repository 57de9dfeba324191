// The loopback server the integration tests serve their pages from: it must
// be done with every connection when it goes, or its worker threads run on
// into freed memory and the process's exit.
#include "test_server.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "util/testing/eventually.hpp"

namespace velmor::testing {
namespace {

// A client connection to the server on 127.0.0.1 that gives up reading after
// a while instead of hanging the test.
class Client {
 public:
  explicit Client(uint16_t port) {
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, 10);
    g_socket_client_set_enable_proxy(client, FALSE);
    connection_ = g_socket_client_connect_to_host(client, "127.0.0.1", port, nullptr, nullptr);
    g_object_unref(client);
  }
  ~Client() {
    if (connection_) g_object_unref(connection_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connection_ != nullptr; }

  void send(const std::string& text) {
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection_)), text.data(),
                              text.size(), nullptr, nullptr, nullptr);
  }

  // Everything up to the end of the connection (or the read timeout).
  std::string receive_all() {
    std::string out;
    char buf[4096];
    for (;;) {
      gssize n = g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(connection_)), buf,
                                     sizeof buf, nullptr, nullptr);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  GSocketConnection* connection_ = nullptr;
};

TEST(TestServer, AnswersWhileItRunsAndNothingOnceItIsGone) {
  auto server = TestServer::start_http();
  ASSERT_TRUE(server.ok()) << server.error().text;
  (*server)->serve("/page", {"text/plain", "here"});
  const uint16_t port = (*server)->port();

  // The server serves on threads of its own: nothing here turns a main loop.
  Client client(port);
  ASSERT_TRUE(client.connected());
  client.send("GET /page HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string reply = client.receive_all();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\nhere")) << reply;

  // A connection opened while the server runs, its request unfinished when
  // the server goes: the server's end waits until that connection is let go,
  // and nothing of the server answers the rest of the request afterwards.
  Client pending(port);
  ASSERT_TRUE(pending.connected());
  pending.send("GET /page HTTP/1.1\r\n");
  ASSERT_TRUE(test_support::eventually([&] { return (*server)->connections_in_progress() == 1; },
                                       std::chrono::seconds(10)));
  server->reset();
  pending.send("Host: x\r\n\r\n");
  EXPECT_EQ(pending.receive_all(), "");
}

}  // namespace
}  // namespace velmor::testing
