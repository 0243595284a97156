#pragma once
// A test-only control of the running program: when QUVO_TEST_DRIVER names a Unix socket path,
// the program listens there for JSON lines from a test and answers each with one JSON line.
// It reads and drives the real widgets of the real windows, the way a user reaches them:
//
//   {"op":"texts"}                         the texts of every shown label and entry, and the
//                                          shown buttons with their labels and sensitivity
//   {"op":"click","label":"Approve"}       clicks the shown, sensitive button whose label,
//                                          tooltip, accessible name or widget name is that text
//                                          (an expander with that title opens or closes); of
//                                          several, the one drawn on top (last in tree order)
//   {"op":"type","field":"Passcode","text":"123456"}
//                                          fills the shown, sensitive entry whose placeholder,
//                                          accessible name or widget name is `field`, or the
//                                          first entry after a shown label reading `field`
//   {"op":"activate","name":"x"}           activates the shown entry or widget of that name
//   {"op":"widget","name":"quvo-stage"}    where the shown widget of that name lies on its X
//                                          screen: {"x","y","width","height"} in pixels
//
// Answers carry "ok" and, on failure, "error". Without the variable nothing listens.

#include <memory>
#include <string>

#include <gio/gio.h>
#include <nlohmann/json_fwd.hpp>

namespace quvo::app {

class TestDriver {
 public:
  // Null unless QUVO_TEST_DRIVER is set and the socket could be made.
  [[nodiscard]] static std::unique_ptr<TestDriver> fromEnvironment();

  ~TestDriver();
  TestDriver(const TestDriver &) = delete;
  TestDriver &operator=(const TestDriver &) = delete;

 private:
  struct Client;

  TestDriver(GSocketService *service, std::string path);
  static gboolean incomingCb(GSocketService *service, GSocketConnection *connection,
                             GObject *source, gpointer self);
  static void lineReadCb(GObject *stream, GAsyncResult *result, gpointer client);
  static void readNext(Client *client);

  GSocketService *service_;
  std::string path_;
  // Cancelled on destruction, so pending reads end and free their clients.
  GCancellable *cancellable_;
};

}  // namespace quvo::app
