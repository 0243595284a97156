/*
 * Answers portal calls over D-Bus from a connection of its own, with the main objects exported at
 * construction and session and request objects added as calls create them. GDBus hands each
 * incoming call to OnMethodCall, which records it and either replies at once or builds default
 * results for answerRequest. That method merges in the next scripted answer, replies with a
 * request path and then emits the Response signal on it. Scripts therefore have to be queued
 * before the client makes the call. Results travel as owned GVariant references, and answerRequest
 * gives them up.
 */
#include "host/tests/mock_portal.hpp"

#include <gio/gunixfdlist.h>

#include <algorithm>

namespace quvo::host::testing {

namespace {

constexpr char kName[] = "org.freedesktop.portal.Desktop";
// Also the prefix of the session and request paths built below.
constexpr char kPath[] = "/org/freedesktop/portal/desktop";

// The interfaces as this stand-in offers them: the calls the host makes, nothing more.
constexpr char kIntrospection[] = R"(
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="NotifyPointerMotionAbsolute">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/>
    </method>
    <method name="NotifyPointerButton">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <method name="NotifyPointerAxis">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="d" direction="in"/><arg type="d" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeycode">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal>
  </interface>
</node>)";

// Turns a unique bus name into a path element, since ':' and '.' are not allowed in object paths:
// ":1.42" becomes "1_42". A null sender gives an empty string.
std::string senderToken(const char *sender) {
  std::string token = sender != nullptr ? sender : "";
  if (!token.empty() && token[0] == ':') token.erase(0, 1);
  std::replace(token.begin(), token.end(), '.', '_');
  return token;
}

void onCall(GDBusConnection *, const char *sender, const char *path, const char *interface,
            const char *method, GVariant *parameters, GDBusMethodInvocation *invocation,
            gpointer data) {
  static_cast<MockPortal *>(data)->OnMethodCall(invocation, sender, path, interface, method,
                                                parameters);
}

// Returning null with the error set is how GDBus is told that the read failed; the error is then
// sent to the caller.
GVariant *onGet(GDBusConnection *, const char *, const char *, const char *interface,
                const char *property, GError **error, gpointer data) {
  return static_cast<MockPortal *>(data)->OnGetProperty(interface, property, error);
}

// There is no setter because the introspected properties are all read-only.
const GDBusInterfaceVTable kVTable = {onCall, onGet, nullptr, {}};

}  // namespace

// No failure is thrown. If the bus address, the XML or the connection is not available,
// construction ends early, the name is not requested and ready() stays false.
MockPortal::MockPortal() {
  node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // A connection of its own, as a separate portal process would have.
  gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr || node_ == nullptr) {
    g_free(address);
    return;
  }
  // The message-bus flag makes GDBus say Hello to the bus and receive a unique name, without which
  // it could not own a name or be addressed by clients.
  bus_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (bus_ == nullptr) {
    return;
  }
  // Both interfaces are exported at the same path before the name is requested, so a client that
  // sees the name appear finds the objects already there.
  exportObject(kPath, g_dbus_node_info_lookup_interface(node_, "org.freedesktop.portal.ScreenCast"));
  exportObject(kPath,
               g_dbus_node_info_lookup_interface(node_, "org.freedesktop.portal.RemoteDesktop"));
  // Owning the name is asynchronous. The callback arrives through the main loop, so a test has to
  // run the loop before ready() can become true.
  nameId_ = g_bus_own_name_on_connection(
      bus_, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection *, const char *, gpointer data) {
        static_cast<MockPortal *>(data)->owned_ = true;
      },
      nullptr, this, nullptr);
}

MockPortal::~MockPortal() {
  // The teardown runs in reverse: name, objects, then the connection they depend on. The zero and
  // null checks cover a portal whose constructor stopped early.
  if (nameId_ != 0) g_bus_unown_name(nameId_);
  for (unsigned id : registrations_) g_dbus_connection_unregister_object(bus_, id);
  clearCalls();
  // Answers that were scripted but not used still own their values. Used ones have left the queue,
  // and answerRequest has released their values.
  for (auto &[method, queue] : answers_) {
    for (auto &answer : queue) {
      for (auto &[key, value] : answer.results) g_variant_unref(value);
    }
  }
  if (bus_ != nullptr) {
    // Closed explicitly, because dropping this reference would not end the connection if something
    // else still held one.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (node_ != nullptr) g_dbus_node_info_unref(node_);
}

// The portal itself is passed as user data, which is how onCall and onGet find it. A registration
// that fails returns 0 and is not stored, so the destructor unregisters valid ids only.
void MockPortal::exportObject(const std::string &path, GDBusInterfaceInfo *info) {
  unsigned id =
      g_dbus_connection_register_object(bus_, path.c_str(), info, &kVTable, this, nullptr, nullptr);
  if (id != 0) registrations_.push_back(id);
}

// Answers for a method are used in the order they were queued, one per call. Ownership of the
// result values passes to the portal, so they must be full references and not floating ones.
void MockPortal::script(const std::string &method, Answer answer) {
  answers_[method].push_back(std::move(answer));
}

// Pointers returned earlier by callsOf are invalid after this.
void MockPortal::clearCalls() {
  for (auto &call : calls_) {
    if (call.parameters != nullptr) g_variant_unref(call.parameters);
  }
  calls_.clear();
}

// The pointers refer to elements of calls_, and recording another call may move those. Use them
// before the main loop runs again.
std::vector<const MockPortal::Call *> MockPortal::callsOf(const std::string &method) const {
  std::vector<const Call *> out;
  for (const auto &call : calls_) {
    if (call.method == method) out.push_back(&call);
  }
  return out;
}

// Properties are matched by name alone; the interface is used just in the error text. An unset
// value and an unknown name end in the same error.
GVariant *MockPortal::OnGetProperty(const char *interface, const char *property, GError **error) {
  std::optional<std::uint32_t> value;
  if (g_str_equal(property, "AvailableSourceTypes")) value = sourceTypes;
  if (g_str_equal(property, "AvailableCursorModes")) value = cursorModes;
  if (g_str_equal(property, "AvailableDeviceTypes")) value = deviceTypes;
  if (!value) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s.%s here", interface,
                property);
    return nullptr;
  }
  return g_variant_new_uint32(*value);
}

void MockPortal::OnMethodCall(GDBusMethodInvocation *invocation, const char *sender,
                              const char *path, const char *interface, const char *method,
                              GVariant *parameters) {
  // Recorded before any branch, so calls that are then made to fail are counted too. The
  // parameters are borrowed from the invocation and need a reference of their own to outlive it.
  calls_.push_back(Call{interface, method, path, g_variant_ref(parameters)});
  const std::string name = method;
  // Close is the one method of Request and Session, so the path is all that has to be noted. The
  // object stays exported until the portal is destroyed.
  if (g_str_equal(interface, "org.freedesktop.portal.Request")) {
    closedRequests_.push_back(path);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (g_str_equal(interface, "org.freedesktop.portal.Session")) {
    closedSessions_.push_back(path);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // Searching backwards from position 0 can match only at the start, so this is a prefix test
  // covering all the input calls.
  if (name.rfind("Notify", 0) == 0) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "OpenPipeWireRemote") {
    if (failRemote) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                 "no PipeWire here");
      return;
    }
    GUnixFDList *fds = g_unix_fd_list_new();
    // The list takes a duplicate, so the test keeps ownership of remoteFd. The "h" value in the
    // reply is an index into the list, 0 for the first entry, and not the descriptor number.
    int index = remoteFd >= 0 ? g_unix_fd_list_append(fds, remoteFd, nullptr) : -1;
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation,
                                                            g_variant_new("(h)", index), fds);
    g_object_unref(fds);
    return;
  }

  // The options dictionary is the last argument in each of the remaining methods: index 0 for
  // CreateSession, 1 for the Select calls, 2 for Start. The child is a new reference, released at
  // the end.
  GVariant *options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
  std::map<std::string, GVariant *> results;
  if (name == "CreateSession") {
    const char *token = "none";
    // "&s" points into options without copying, so the token is valid only while options is held.
    // A missing or wrongly typed entry leaves "none" in place.
    g_variant_lookup(options, "session_handle_token", "&s", &token);
    // Sender ":1.42" with token "t1" gives a path ending in "/session/1_42/t1".
    const std::string session =
        std::string(kPath) + "/session/" + senderToken(sender) + "/" + token;
    sessions_.push_back(session);
    exportObject(session, g_dbus_node_info_lookup_interface(node_, "org.freedesktop.portal.Session"));
    // Real portals hand the handle out as a string.
    results["session_handle"] = g_variant_new_string(session.c_str());
  } else if (name == "Start") {
    if (g_str_equal(interface, "org.freedesktop.portal.RemoteDesktop")) {
      results["devices"] = g_variant_new_uint32(devices);
    }
    // With noStreams set the entry is left out altogether, which differs from an empty list.
    if (!noStreams) {
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
      if (streamSize) {
        g_variant_builder_add(&properties, "{sv}", "size",
                              g_variant_new("(ii)", streamSize->first, streamSize->second));
      }
      g_variant_builder_add(&properties, "{sv}", "source_type", g_variant_new_uint32(1));
      GVariantBuilder streams;
      g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
      // Adding the properties builder consumes it, so it needs no separate cleanup; the same goes
      // for ending the streams builder.
      g_variant_builder_add(&streams, "(ua{sv})", streamNode, &properties);
      results["streams"] = g_variant_builder_end(&streams);
    }
    if (!restoreToken.empty()) {
      results["restore_token"] = g_variant_new_string(restoreToken.c_str());
    }
  }
  // Newly made values are floating. Sinking them gives each one a real reference, so answerRequest
  // can release defaults and scripted values alike.
  for (auto &[key, value] : results) {
    g_variant_ref_sink(value);
  }
  answerRequest(invocation, sender, name, options, results);
  g_variant_unref(options);
}

// Releases every value in results, so the caller must not touch them afterwards. With nothing
// queued for the method, the default Answer applies: code 0 and no extra entries.
void MockPortal::answerRequest(GDBusMethodInvocation *invocation, const char *sender,
                               const std::string &method, GVariant *options,
                               std::map<std::string, GVariant *> &results) {
  Answer answer;
  auto queue = answers_.find(method);
  if (queue != answers_.end() && !queue->second.empty()) {
    answer = std::move(queue->second.front());
    queue->second.pop_front();
  }
  // The scripted entries replace the defaults of the same name.
  for (auto &[key, value] : answer.results) {
    auto old = results.find(key);
    // The replaced default is released here because the map loses its pointer on the next line.
    if (old != results.end()) g_variant_unref(old->second);
    results[key] = value;
  }
  GVariantBuilder body;
  g_variant_builder_init(&body, G_VARIANT_TYPE_VARDICT);
  for (auto &[key, value] : results) {
    g_variant_builder_add(&body, "{sv}", key.c_str(), value);
    g_variant_unref(value);
  }
  // Sunk so that the dictionary has one owner on all paths, including those that fail or stay
  // silent and do not send it.
  GVariant *dict = g_variant_ref_sink(g_variant_builder_end(&body));
  // The scripted answer is already used up at this point. No request object is created and no
  // Response follows.
  if (answer.failCall) {
    g_variant_unref(dict);
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                               "the portal refused the call");
    return;
  }
  const char *token = "none";
  g_variant_lookup(options, "handle_token", "&s", &token);
  const std::string request = std::string(kPath) + "/request/" + senderToken(sender) + "/" + token;
  requests_.push_back(request);
  // Exported before the reply, so the client can call Close as soon as it learns the path.
  exportObject(request, g_dbus_node_info_lookup_interface(node_, "org.freedesktop.portal.Request"));
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
  if (!answer.silent) {
    // Sent to the caller alone, after the method reply on the same connection, so the client
    // receives the path first. "@a{sv}" takes the finished dictionary and adds its own reference,
    // which is why it is still released below.
    g_dbus_connection_emit_signal(bus_, sender, request.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(u@a{sv})", answer.code, dict),
                                  nullptr);
  }
  g_variant_unref(dict);
}

// A null destination broadcasts the signal. The path is not added to closedSessions_, which lists
// sessions closed by the client.
void MockPortal::closeSession(const std::string &sessionPath) {
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
  g_dbus_connection_emit_signal(bus_, nullptr, sessionPath.c_str(),
                                "org.freedesktop.portal.Session", "Closed",
                                g_variant_new("(a{sv})", &details), nullptr);
}

// The lookup also checks the type, so an entry stored as anything but "u" reads as absent. A
// stored 0 is still returned as a value.
std::optional<std::uint32_t> OptionU32(GVariant *options, const char *key) {
  std::uint32_t value = 0;
  if (options != nullptr && g_variant_lookup(options, key, "u", &value)) return value;
  return std::nullopt;
}

std::optional<std::string> OptionText(GVariant *options, const char *key) {
  const char *value = nullptr;
  // The text is copied because the pointer belongs to the options and may not outlive them.
  if (options != nullptr && g_variant_lookup(options, key, "&s", &value)) return std::string(value);
  return std::nullopt;
}

std::optional<bool> OptionBool(GVariant *options, const char *key) {
  // GLib writes a gboolean, which is an int; passing the address of a C++ bool would overwrite
  // neighbouring memory.
  gboolean value = FALSE;
  if (options != nullptr && g_variant_lookup(options, key, "b", &value)) return value != FALSE;
  return std::nullopt;
}

}  // namespace quvo::host::testing
