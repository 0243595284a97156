#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

typedef struct _GSubprocess GSubprocess;
typedef struct _SoupSession SoupSession;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace quvo::server::testing {

using nlohmann::json;

// RFC 6238 authenticator codes (HMAC-SHA1, 6 digits, 30 s) from a base32 secret, computed
// apart from the server so tests check the server's own codes.
std::string totpAt(const std::string &base32, std::int64_t unixSeconds);
std::string totpNow(const std::string &base32);

// Iterates the default main context until `done` holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000);

// Reads the first line a child process writes to its standard output (started with
// G_SUBPROCESS_FLAGS_STDOUT_PIPE); false when none came in time.
bool firstLine(GSubprocess *process, std::string &line, int timeoutMs);

// The real quvo-server binary on 127.0.0.1 with a temporary database. Arguments that give
// their own "--listen" or "--db" replace those defaults; the temporary folder is removed with
// everything in it.
class ServerProcess {
public:
  explicit ServerProcess(const std::vector<std::string> &extraArgs = {"--test-hooks"});
  ~ServerProcess();
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;

  // A fresh temporary folder for a test to place its own database in.
  [[nodiscard]] static std::string makeFolder();

  [[nodiscard]] int port() const { return _port; }
  // The temporary folder that holds the default database.
  [[nodiscard]] const std::string &dir() const { return _dir; }
  // The process id, for reading its state under /proc.
  [[nodiscard]] int pid() const;
  [[nodiscard]] std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(_port); }
  [[nodiscard]] std::string wsUrl() const { return "ws://127.0.0.1:" + std::to_string(_port) + "/ws"; }
  // Sends SIGTERM and gives the exit status (bounded wait), or -1.
  int terminate();

private:
  GSubprocess *_process = nullptr;
  std::string _dir;
  int _port = 0;
};

// What /proc tells of a process: resident memory in KiB, open descriptors (-1 when unreadable).
long residentKiB(int pid);
int openDescriptors(int pid);
// Of those, the ones that are sockets.
int openSockets(int pid);
// Removes a folder and everything in it.
void removeFolder(const std::string &path);

// A plain TCP connection, for what an HTTP library will not send (broken headers, bodies that
// never come) and for seeing when the server closes it. Every wait is bounded.
class RawConnection {
public:
  RawConnection(const std::string &host, int port);
  ~RawConnection();
  RawConnection(const RawConnection &) = delete;
  RawConnection &operator=(const RawConnection &) = delete;

  [[nodiscard]] bool connected() const { return _fd >= 0; }
  // False once the server no longer takes what is sent (it closed or reset the connection).
  bool send(std::string_view bytes);
  // One answer: the status line, the headers and a Content-Length body. Empty on a time-out.
  std::string readResponse(int timeoutMs = 5000);
  // True when the server ended the connection (end of stream or reset) within the time-out.
  bool waitClosed(int timeoutMs = 5000);
  void close();

private:
  int _fd = -1;
  std::string _pending;
};

// The status of a raw answer ("HTTP/1.1 413 ..." gives 413), 0 when there is none.
int statusOf(const std::string &response);
// The JSON body of a raw answer.
json bodyOf(const std::string &response);

struct Reply {
  int status = 0;
  json body;
  std::string raw;
  [[nodiscard]] std::string error() const {
    return body.is_object() && body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>()
                                                                                    : "";
  }
  [[nodiscard]] std::string code() const {
    return body.is_object() && body.contains("code") && body["code"].is_string() ? body["code"].get<std::string>()
                                                                                  : "";
  }
};

// A REST call that may be waited on later (wake waits for a socket's answer).
class PendingReply {
public:
  [[nodiscard]] bool done() const { return _done; }
  [[nodiscard]] const Reply &reply() const { return _reply; }
  Reply wait(int timeoutMs = 10000);

private:
  friend class HttpClient;
  bool _done = false;
  Reply _reply;
};

class HttpClient {
public:
  // `localAddress` (an IP address) picks the address the client connects from.
  explicit HttpClient(std::string baseUrl, const std::string &localAddress = "");
  ~HttpClient();
  HttpClient(const HttpClient &) = delete;
  HttpClient &operator=(const HttpClient &) = delete;

  std::shared_ptr<PendingReply> start(const std::string &method, const std::string &path,
                                      const std::optional<std::string> &body, const std::string &token = "",
                                      const std::map<std::string, std::string> &headers = {});
  Reply call(const std::string &method, const std::string &path, const std::optional<json> &body = std::nullopt,
             const std::string &token = "", const std::map<std::string, std::string> &headers = {});
  Reply raw(const std::string &method, const std::string &path, const std::string &body,
            const std::string &token = "");

  [[nodiscard]] SoupSession *session() const { return _session; }

private:
  std::string _base;
  SoupSession *_session;
};

// A client WebSocket that queues what it receives.
class TestSocket {
public:
  static std::unique_ptr<TestSocket> connect(HttpClient &client, const std::string &url);
  ~TestSocket();
  TestSocket(const TestSocket &) = delete;
  TestSocket &operator=(const TestSocket &) = delete;

  void send(const json &message);
  void sendText(const std::string &text);
  // The next message, or a null json after the time-out or a close.
  json next(int timeoutMs = 5000);
  // Skips messages until one of `type` arrives (fails the test after the time-out).
  json expect(const std::string &type, int timeoutMs = 5000);
  // True when nothing arrives within `ms` (a message that should not come).
  bool quietFor(int ms);
  // Waits for the close; gives its code (0 = none), or -1 when still open after the time-out.
  int waitClosed(int timeoutMs = 5000);
  [[nodiscard]] bool closed() const { return _closed; }
  [[nodiscard]] const std::string &closeReason() const { return _closeReason; }
  void close(int code = 1000);

private:
  TestSocket() = default;
  static void onMessage(SoupWebsocketConnection *, int type, void *bytes, void *self);
  static void onClosed(SoupWebsocketConnection *, void *self);

  SoupWebsocketConnection *_conn = nullptr;
  std::deque<json> _queue;
  bool _closed = false;
  int _closeCode = 0;
  std::string _closeReason;
};

struct Account {
  std::string userId;
  std::string workspaceId;
  std::string token;
  std::string email;
};

struct SharedSession {
  std::string id;
  std::string code;
  std::string passcode;
  std::string ticket;
};

// Fixture: one fresh server per test, with helpers that seed through the test hooks.
class ServerTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  virtual std::vector<std::string> serverArgs() const { return {"--test-hooks"}; }

  Account seedUser(const std::string &email, const std::string &name, const std::string &workspaceId = "",
                   const std::string &role = "");
  std::string enrol(const Account &account, const std::string &name);
  SharedSession share(const Account &host, const std::string &deviceId);
  std::unique_ptr<TestSocket> openSocket();
  // Host socket authenticated and "ready" read.
  std::unique_ptr<TestSocket> signallingSocket(const std::string &ticket, json *ready = nullptr);
  std::unique_ptr<TestSocket> presenceSocket(const Account &account, const std::string &deviceId,
                                             const json &extra = json::object());
  // A session with host and viewer both authenticated and approved.
  struct Pair {
    SharedSession session;
    std::unique_ptr<TestSocket> host;
    std::unique_ptr<TestSocket> viewer;
    std::string hostResume;
    std::string viewerResume;
  };
  Pair approvedPair(const Account &host, const std::string &deviceId, const std::string &viewerToken = "");

  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<HttpClient> http;
};

}  // namespace quvo::server::testing
