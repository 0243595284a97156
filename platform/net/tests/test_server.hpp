#pragma once
// A real libsoup server on 127.0.0.1 (free port) for the tests, run by the same GLib loop as
// the clients under test.

#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quvo::net::testing {

class TestServer {
 public:
  using Handler = std::function<void(SoupServerMessage *message, const std::string &path)>;
  using WebSocketHandler = std::function<void(SoupWebsocketConnection *connection)>;

  TestServer();
  ~TestServer();
  TestServer(const TestServer &) = delete;
  TestServer &operator=(const TestServer &) = delete;

  std::string url(const std::string &path) const;    // http://127.0.0.1:port + path
  std::string wsUrl(const std::string &path) const;  // ws://127.0.0.1:port + path
  SoupServer *raw() const { return server_; }

  void handle(const std::string &path, Handler handler);
  // The handler gets a connection the server keeps (a reference is held until the server goes).
  void handleWebSocket(const std::string &path, WebSocketHandler handler);

 private:
  SoupServer *server_ = nullptr;
  int port_ = 0;
  std::vector<std::unique_ptr<Handler>> handlers_;
  std::vector<std::unique_ptr<WebSocketHandler>> wsHandlers_;
  std::vector<SoupWebsocketConnection *> connections_;
};

// How many times slower than a plain build the code under test runs: QUVO_TEST_TIME_SCALE
// (1 to 20), which the test command sets for the sanitized build. Tests whose point is a time
// limit stretch their limits and their servers' pacing by it alike.
int timeScale();

// A local port where nothing listens.
int unusedPort();

}  // namespace quvo::net::testing
