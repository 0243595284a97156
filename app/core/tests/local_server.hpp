#pragma once
// A libsoup server on 127.0.0.1 (a free port) inside the test process, run by the same GLib
// loop as the client under test. It records every request it receives.

#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quvo::app::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool has(const std::string &name) const { return headers.count(name) != 0; }
};

class LocalServer {
 public:
  using Handler = std::function<void(SoupServerMessage *message, const SeenRequest &request)>;

  LocalServer();
  ~LocalServer();
  LocalServer(const LocalServer &) = delete;
  LocalServer &operator=(const LocalServer &) = delete;

  // "http://127.0.0.1:<port>".
  std::string base() const;
  int port() const { return port_; }
  void handle(const std::string &path, Handler handler);
  const std::vector<SeenRequest> &seen() const { return seen_; }
  int count(const std::string &path) const;

  // Answers with a status and a body of the given type.
  static void reply(SoupServerMessage *message, int status, const std::string &body,
                    const char *type = "application/json");

 private:
  SoupServer *server_ = nullptr;
  int port_ = 0;
  std::vector<std::unique_ptr<std::pair<LocalServer *, Handler>>> handlers_;
  std::vector<SeenRequest> seen_;
};

// A local port where nothing listens.
int closedPort();

}  // namespace quvo::app::testing
