#pragma once
// A stand-in desktop portal for the host tests: owns "org.freedesktop.portal.Desktop" on
// the test's own session bus, answers the ScreenCast and RemoteDesktop requests the way a
// portal does (a reply naming the request object, then its Response signal on that path),
// and records every call. Each request can be scripted: its response code, extra results,
// a failed call, or no answer at all. Runs on the test's main loop.

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quvo::host::testing {

class MockPortal {
 public:
  struct Call {
    std::string interface;
    std::string method;
    std::string path;  // object the call went to
    GVariant *parameters = nullptr;  // own reference
  };

  // How one request is answered.
  struct Answer {
    std::uint32_t code = 0;
    // Extra results (a{sv} entries), merged over the defaults of the request.
    std::map<std::string, GVariant *> results;  // own references
    bool failCall = false;  // the method call itself fails
    bool silent = false;    // the call is answered, the Response never comes
  };

  MockPortal();
  ~MockPortal();
  MockPortal(const MockPortal &) = delete;
  MockPortal &operator=(const MockPortal &) = delete;

  // True once the portal's name is owned on the bus.
  bool ready() const { return owned_; }

  // Properties; none makes the read fail as if the interface were missing.
  std::optional<std::uint32_t> sourceTypes = 1;
  std::optional<std::uint32_t> cursorModes = 3;
  std::optional<std::uint32_t> deviceTypes = 3;
  // What Start grants and reports.
  std::uint32_t devices = 3;
  std::uint32_t streamNode = 42;
  std::optional<std::pair<int, int>> streamSize = std::make_pair(1920, 1080);
  std::string restoreToken;  // returned by Start when not empty
  bool noStreams = false;

  // Answers queued per method name ("CreateSession", "SelectDevices", "SelectSources",
  // "Start"); an empty queue answers 0 with the default results.
  void script(const std::string &method, Answer answer);
  // The descriptor OpenPipeWireRemote hands out (a duplicate is sent); -1 sends the handle
  // -1 without a descriptor; failRemote makes the call fail.
  int remoteFd = -1;
  bool failRemote = false;

  // The desktop ends a session.
  void closeSession(const std::string &sessionPath);

  const std::vector<Call> &calls() const { return calls_; }
  // Calls of one method, in order.
  std::vector<const Call *> callsOf(const std::string &method) const;
  std::size_t count(const std::string &method) const { return callsOf(method).size(); }
  void clearCalls();
  // Session handles handed out and the ones a client closed.
  const std::vector<std::string> &sessions() const { return sessions_; }
  const std::vector<std::string> &closedSessions() const { return closedSessions_; }
  const std::vector<std::string> &closedRequests() const { return closedRequests_; }
  // Request object paths, in the order the requests came.
  const std::vector<std::string> &requests() const { return requests_; }

  void OnMethodCall(GDBusMethodInvocation *invocation, const char *sender, const char *path,
                    const char *interface, const char *method, GVariant *parameters);
  GVariant *OnGetProperty(const char *interface, const char *property, GError **error);

 private:
  void answerRequest(GDBusMethodInvocation *invocation, const char *sender,
                     const std::string &method, GVariant *options,
                     std::map<std::string, GVariant *> &results);
  void exportObject(const std::string &path, GDBusInterfaceInfo *info);

  GDBusConnection *bus_ = nullptr;
  GDBusNodeInfo *node_ = nullptr;
  unsigned nameId_ = 0;
  bool owned_ = false;
  std::vector<unsigned> registrations_;
  std::map<std::string, std::deque<Answer>> answers_;
  std::vector<Call> calls_;
  std::vector<std::string> sessions_;
  std::vector<std::string> closedSessions_;
  std::vector<std::string> closedRequests_;
  std::vector<std::string> requests_;
};

// GVariant helpers for reading recorded options.
std::optional<std::uint32_t> OptionU32(GVariant *options, const char *key);
std::optional<std::string> OptionText(GVariant *options, const char *key);
std::optional<bool> OptionBool(GVariant *options, const char *key);

}  // namespace quvo::host::testing
