// A loopback HTTP(S) server for integration tests: serves fixed pages and
// records the paths it was asked for. The certificate is generated at start
// (self-signed, for the given host names) and is trusted only by tests that
// hand it to the web views. The server accepts on a thread of its own and
// serves each connection on another; it ends and joins them all when it
// goes, so nothing of it runs on afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "util/testing/temp_dir.hpp"

namespace velmor::testing {

struct TestPage {
  std::string content_type = "text/html";
  std::string body;
  int status = 200;
  // The body's pace in bytes a second (0: all at once), for clients that
  // must cope with a slow server.
  size_t bytes_per_second = 0;
  // Without a Content-Length the body ends where the connection does.
  bool announce_length = true;
};

class TestServer {
 public:
  ~TestServer();

  // HTTPS on 127.0.0.1:`port` with a certificate for `hosts`; port 443 needs
  // the right to bind low ports.
  static Result<std::unique_ptr<TestServer>> start_https(std::vector<std::string> hosts,
                                                         uint16_t port);
  // Plain HTTP on 127.0.0.1, any free port.
  static Result<std::unique_ptr<TestServer>> start_http();

  void serve(const std::string& path, TestPage page);
  uint16_t port() const { return port_; }
  const std::string& certificate_pem() const { return certificate_pem_; }
  std::vector<std::string> requests() const;
  // Connections accepted and not yet done with.
  int connections_in_progress() const;

  struct Impl;

 private:
  TestServer();
  Status listen(uint16_t port);
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  std::string certificate_pem_;
};

// Where an integration test's files go (removed with the object).
using test_support::TempDir;

}  // namespace velmor::testing
