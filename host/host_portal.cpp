/*
 * Drives the desktop portal over the session bus to open a screen-cast or remote-desktop session,
 * then sends pointer and keyboard input into it. Start runs a chain in which each answer launches
 * the next step: CreateSession, SelectDevices for remote desktop, SelectSources, BeginSession and
 * OpenRemote, with Finish reporting the outcome. The steps up to BeginSession go through Request,
 * which keeps a single pending handler, so they must not overlap. A serial number marks the newest
 * call so that stale replies are dropped. The input methods need an open session that was granted
 * the matching device.
 */
#include "host/host_portal.hpp"

#include <dlfcn.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace quvo::host {

// Completions that may arrive after the portal object is gone hold a weak reference to
// this and drop their result.
struct HostPortal::Life {
  // The weak references are aliasing pointers to this member that share the count of life_, so
  // resetting life_ in the destructor expires them while their calls may still be on the way.
  HostPortal *portal;
};

namespace {

constexpr int kProbeReadTimeoutMs = 5000;
constexpr std::uint32_t kSourceMonitor = 1;
constexpr std::uint32_t kCursorHidden = 1;
constexpr std::uint32_t kCursorEmbedded = 2;
constexpr std::uint32_t kDeviceKeyboard = 1;
constexpr std::uint32_t kDevicePointer = 2;
constexpr std::uint32_t kPersistUntilRevoked = 2;

// One asynchronous call on its way back: the owner (weakly) and which request it was.
struct CallData {
  std::weak_ptr<HostPortal *> owner;
  std::uint64_t serial;
};

// An error that came from the remote side loses its "GDBus.Error:name:" prefix, and the fallback
// stands in when there was no error or no text is left. Stripping rewrites the error in place, so
// the caller must own it.
std::string busErrorMessage(GError *error, const char *fallback) {
  if (error == nullptr || error->message == nullptr || error->message[0] == '\0') {
    return fallback;
  }
  if (g_dbus_error_is_remote_error(error)) {
    g_dbus_error_strip_remote_error(error);
  }
  return error->message[0] != '\0' ? error->message : fallback;
}

// Returns a floating variant, which the g_variant_new call it is passed to takes over, so the
// caller has nothing to free.
GVariant *emptyOptions() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// --- the probe's worker thread ---------------------------------------------------------

struct ProbeRun {
  GDBusConnection *bus;  // own reference
  // Tested on the main loop before deliver runs, because deliver captures a bare pointer to the
  // portal.
  std::weak_ptr<void> owner;
  std::function<void(const PortalProbe &, std::uint32_t)> deliver;
  PortalProbe probe;
  std::uint32_t cursorMode = 0;
  ~ProbeRun() { g_object_unref(bus); }
};

// Reads one unsigned property of the portal; false when the read fails. A value of another
// type reads as 0.
bool readPropertyCb(GDBusConnection *bus, const char *interface, const char *property,
                    std::uint32_t &value) {
  GError *error = nullptr;
  // Blocks the calling thread for up to 5 seconds, which is why it runs on the probe's worker; the
  // three reads in a row can take about 15 seconds on a silent portal.
  GVariant *reply = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kProbeReadTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant *inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  value = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(inner) : 0;
  g_variant_unref(inner);
  g_variant_unref(reply);
  return true;
}

gpointer probeReadsCb(gpointer data) {
  auto *run = static_cast<ProbeRun *>(data);
  std::uint32_t value = 0;
  run->probe.screenCast = readPropertyCb(run->bus, kScreenCast, "AvailableSourceTypes", value) &&
                          (value & kSourceMonitor) != 0;
  value = 0;
  if (readPropertyCb(run->bus, kScreenCast, "AvailableCursorModes", value)) {
    // Prefers the cursor drawn into the picture, then a hidden one: a mask of 3 gives 2, a mask of
    // 1 gives 1, and a mask of 4 gives 0, which makes SelectSources leave the option out.
    run->cursorMode = (value & kCursorEmbedded) != 0 ? kCursorEmbedded
                      : (value & kCursorHidden) != 0 ? kCursorHidden
                                                     : 0;
  }
  value = 0;
  if (readPropertyCb(run->bus, kRemoteDesktop, "AvailableDeviceTypes", value)) {
    run->probe.keyboard = (value & kDeviceKeyboard) != 0;
    run->probe.pointer = (value & kDevicePointer) != 0;
  }
  run->probe.remoteDesktop = run->probe.keyboard || run->probe.pointer;
  // Back to the main loop, which alone touches the portal object.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        auto *r = static_cast<ProbeRun *>(d);
        if (!r->owner.expired()) {
          r->deliver(r->probe, r->cursorMode);
        }
        return G_SOURCE_REMOVE;
      },
      run, [](gpointer d) { delete static_cast<ProbeRun *>(d); });
  return nullptr;
}

}  // namespace

// --- signals and call completions, each holding a weak reference to the portal ---------

namespace {

using Owner = std::weak_ptr<HostPortal *>;

void deleteOwner(gpointer data) { delete static_cast<Owner *>(data); }

}  // namespace

// Looks the name up among the libraries already loaded into the process and returns null when it
// is not found, so the caller must test the result.
void *FindFrameSourceFunction(const char *name) { return dlsym(RTLD_DEFAULT, name); }

HostPortal::HostPortal()
    : cancellable_(g_cancellable_new()), life_(std::make_shared<Life>(Life{this})) {}

// Signals and the session's Close need bus_, so its reference is dropped last. Cancelling ends the
// calls still on the way, and their completions then find life_ gone and leave the portal alone.
HostPortal::~HostPortal() {
  if (closedSubscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(bus_, closedSubscription_);
    closedSubscription_ = 0;
  }
  if (!sessionHandle_.empty()) {
    g_dbus_connection_call(bus_, kPortalName, sessionHandle_.c_str(), kSession, "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  DropResponse();
  // A start still in progress ends here without its completion.
  completion_ = nullptr;
  pendingHandler_ = nullptr;
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  life_.reset();
  if (bus_ != nullptr) {
    g_object_unref(bus_);
  }
}

bool HostPortal::Connect() {
  if (bus_ != nullptr) {
    return true;
  }
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) {
    return false;
  }
  // ":1.42" becomes "1_42", the form the portal uses in request paths.
  const char *unique = g_dbus_connection_get_unique_name(bus_);
  std::string token = unique != nullptr ? unique : "";
  if (!token.empty() && token[0] == ':') {
    token.erase(0, 1);
  }
  std::replace(token.begin(), token.end(), '.', '_');
  senderToken_ = token;
  return true;
}

// Answers at once with an empty result when there is no session bus; otherwise the callback runs
// later on the main loop, or not at all if the portal is gone by then. The chosen cursor mode is
// kept for SelectSources.
void HostPortal::Probe(ProbeCallback callback) {
  if (!Connect()) {
    callback(PortalProbe{});
    return;
  }
  auto *run = new ProbeRun{static_cast<GDBusConnection *>(g_object_ref(bus_)),
                           std::weak_ptr<void>(life_),
                           [this, callback = std::move(callback)](const PortalProbe &probe,
                                                                   std::uint32_t cursorMode) {
                             cursorMode_ = cursorMode;
                             callback(probe);
                           },
                           {},
                           0};
  // Nobody joins the worker: it ends by itself once it has handed its result over.
  g_thread_unref(g_thread_new("quvo-portal-probe", probeReadsCb, run));
}

// The counter makes tokens unique within this object: quvo1, quvo2 and so on. CreateSession uses
// two, one for the session and one for its request.
std::string HostPortal::NextToken() { return "quvo" + std::to_string(++counter_); }

void HostPortal::DropResponse() {
  if (responseSubscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(bus_, responseSubscription_);
    responseSubscription_ = 0;
  }
}

// Starts one portal request. The method's own reply matters just when it is an error; the real
// answer is a later Response signal, which is passed to the handler. This replaces the previous
// handler and subscription, so the last request must be settled first. It adds handle_token to the
// options and consumes the builder.
void HostPortal::Request(const char *interface, const char *method, GVariantBuilder *options,
                         const std::string &session, const std::string &parentWindow,
                         bool withParent, ResponseHandler handler) {
  const std::string token = NextToken();
  // The portal derives the request path from the caller's bus name and the token, so it can be
  // predicted: sender 1_42 and token quvo2 end in /request/1_42/quvo2. Stop uses the kept path to
  // dismiss the dialog.
  const std::string path = std::string(kPortalPath) + "/request/" + senderToken_ + "/" + token;
  pendingHandler_ = std::move(handler);
  pendingPath_ = path;
  // Subscribed before the call, so that a quick answer cannot be missed.
  DropResponse();
  responseSubscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortalName, kRequest, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection *, const char *, const char *, const char *, const char *,
         GVariant *parameters, gpointer data) {
        auto owner = static_cast<Owner *>(data)->lock();
        if (!owner || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
          return;
        }
        std::uint32_t code = 0;
        GVariant *results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &code, &results);
        (*owner)->OnRequestResponse(code, results);
        g_variant_unref(results);
      },
      new Owner(std::shared_ptr<HostPortal *>(life_, &life_->portal)), deleteOwner);
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // Three signatures: session and parent window for Start, the session alone for the two Select
  // calls, and just the options for CreateSession.
  GVariant *parameters =
      !session.empty() && withParent
          ? g_variant_new("(osa{sv})", session.c_str(), parentWindow.c_str(), options)
      : !session.empty() ? g_variant_new("(oa{sv})", session.c_str(), options)
                         : g_variant_new("(a{sv})", options);
  // Numbers this call, so a failure that arrives after a newer request was sent no longer matches
  // and is dropped by OnRequestFailed.
  const std::uint64_t serial = ++requestSerial_;
  // No time-out: the portal may keep the request open while its dialog waits for the user.
  g_dbus_connection_call(
      bus_, kPortalName, kPortalPath, interface, method, parameters, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, G_MAXINT, cancellable_,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        std::unique_ptr<CallData> call(static_cast<CallData *>(data));
        GError *error = nullptr;
        GVariant *reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) {
          // The request path in the reply is the predicted one or a portal's own; the
          // answer comes as the Response signal either way.
          g_variant_unref(reply);
          return;
        }
        if (auto owner = call->owner.lock()) {
          (*owner)->OnRequestFailed(call->serial, error);
        }
        g_clear_error(&error);
      },
      new CallData{std::shared_ptr<HostPortal *>(life_, &life_->portal), serial});
}

void HostPortal::OnRequestResponse(std::uint32_t code, GVariant *results) {
  DropResponse();
  // Moved out first because the handler may send the next request, which would overwrite
  // pendingHandler_ while it is still running.
  ResponseHandler handler = std::move(pendingHandler_);
  pendingHandler_ = nullptr;
  pendingPath_.clear();
  if (handler) {
    handler(code, results);
  }
}

void HostPortal::OnRequestFailed(std::uint64_t serial, const GError *error) {
  if (serial != requestSerial_ || !pendingHandler_) {
    return;
  }
  DropResponse();
  pendingHandler_ = nullptr;
  pendingPath_.clear();
  // With a restore token in use, the whole start is run once more without it; the error is
  // reported when that is not possible.
  if (!RetryWithoutToken()) {
    // busErrorMessage edits the message in place, and this error is const and freed by the caller,
    // so it works on a copy.
    GError *copy = error != nullptr ? g_error_copy(error) : nullptr;
    const std::string message = busErrorMessage(copy, "call failed");
    if (copy != nullptr) {
      g_error_free(copy);
    }
    Finish("failed", message);
  }
}

// Reports through the completion, at once when there is no bus or another start is still open,
// which a non-empty completion_ marks. A session left from an earlier successful start is closed
// first. The grants, the stream size and the retry flag are reset so that the last run's values do
// not leak into this one.
void HostPortal::Start(bool useRemoteDesktop, const std::string &parentWindow,
                       const std::string &restoreToken, StartCompletion completion) {
  if (!Connect()) {
    PortalStarted refused;
    refused.error = "unavailable";
    refused.message = "No session bus";
    completion(refused);
    return;
  }
  if (completion_) {
    PortalStarted refused;
    refused.error = "failed";
    refused.message = "A portal request is already open";
    completion(refused);
    return;
  }
  CloseSession();
  started_ = PortalStarted{};
  completion_ = std::move(completion);
  remoteDesktop_ = useRemoteDesktop;
  parentWindow_ = parentWindow;
  restoreToken_ = restoreToken;
  retried_ = false;
  pointerGranted_ = keyboardGranted_ = false;
  streamWidth_ = streamHeight_ = 0;
  CreateSession();
}

void HostPortal::CreateSession() {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(NextToken().c_str()));
  Request(remoteDesktop_ ? kRemoteDesktop : kScreenCast, "CreateSession", &options, {}, {}, false,
          [this](std::uint32_t code, GVariant *results) {
            if (code != 0) {
              Finish("failed", "CreateSession was refused");
              return;
            }
            GVariant *handle = g_variant_lookup_value(results, "session_handle", nullptr);
            std::string path;
            // The handle is accepted as a string or as an object path, and both are read with
            // g_variant_get_string. A missing handle leaves the path empty and ends the start.
            if (handle != nullptr && (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                                      g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH))) {
              path = g_variant_get_string(handle, nullptr);
            }
            if (handle != nullptr) {
              g_variant_unref(handle);
            }
            // Every later call carries the handle as an object path.
            if (path.empty() || !g_variant_is_object_path(path.c_str())) {
              Finish("failed", "The portal gave no session");
              return;
            }
            sessionHandle_ = path;
            closedSubscription_ = g_dbus_connection_signal_subscribe(
                bus_, kPortalName, kSession, "Closed", sessionHandle_.c_str(), nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection *, const char *, const char *, const char *, const char *,
                   GVariant *, gpointer data) {
                  if (auto owner = static_cast<Owner *>(data)->lock()) {
                    (*owner)->OnSessionClosed();
                  }
                },
                new Owner(std::shared_ptr<HostPortal *>(life_, &life_->portal)), deleteOwner);
            if (remoteDesktop_) {
              SelectDevices();
            } else {
              SelectSources();
            }
          });
}

void HostPortal::SelectDevices() {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "types",
                        g_variant_new_uint32(kDeviceKeyboard | kDevicePointer));
  g_variant_builder_add(&options, "{sv}", "persist_mode",
                        g_variant_new_uint32(kPersistUntilRevoked));
  if (!restoreToken_.empty()) {
    g_variant_builder_add(&options, "{sv}", "restore_token",
                          g_variant_new_string(restoreToken_.c_str()));
  }
  Request(kRemoteDesktop, "SelectDevices", &options, sessionHandle_, {}, false,
          [this](std::uint32_t code, GVariant *) {
            if (code == 0) {
              SelectSources();
            } else {
              // Code 1 means the user cancelled, which the caller sees as denied; other non-zero
              // codes are failures.
              Finish(code == 1 ? "denied" : "failed", "SelectDevices was refused");
            }
          });
}

void HostPortal::SelectSources() {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
  // One screen at most, which is why OnBegun looks at the first stream alone.
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  if (cursorMode_ != 0) {
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(cursorMode_));
  }
  // A RemoteDesktop session keeps its permission through SelectDevices.
  if (!remoteDesktop_) {
    g_variant_builder_add(&options, "{sv}", "persist_mode",
                          g_variant_new_uint32(kPersistUntilRevoked));
    if (!restoreToken_.empty()) {
      g_variant_builder_add(&options, "{sv}", "restore_token",
                            g_variant_new_string(restoreToken_.c_str()));
    }
  }
  Request(kScreenCast, "SelectSources", &options, sessionHandle_, {}, false,
          [this](std::uint32_t code, GVariant *) {
            if (code == 0) {
              BeginSession();
            } else {
              Finish(code == 1 ? "denied" : "failed", "SelectSources was refused");
            }
          });
}

void HostPortal::BeginSession() {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  Request(remoteDesktop_ ? kRemoteDesktop : kScreenCast, "Start", &options, sessionHandle_,
          parentWindow_, true, [this](std::uint32_t code, GVariant *results) {
            if (code == 0) {
              OnBegun(code, results);
            } else if (code == 1) {
              // The user's refusal is final; other codes get one retry without the restore token
              // when one was used.
              Finish("denied", "Start was refused");
            } else if (!RetryWithoutToken()) {
              Finish("failed", "Start was refused");
            }
          });
}

// Takes what was granted out of the Start results, then moves on to the PipeWire connection. Some
// entries may be missing: without devices both grants stay false, and without a size the stream
// stays 0 by 0, which makes PointerMove refuse.
void HostPortal::OnBegun(std::uint32_t, GVariant *results) {
  std::uint32_t devices = 0;
  g_variant_lookup(results, "devices", "u", &devices);
  keyboardGranted_ = remoteDesktop_ && (devices & kDeviceKeyboard) != 0;
  pointerGranted_ = remoteDesktop_ && (devices & kDevicePointer) != 0;
  const char *token = nullptr;
  if (g_variant_lookup(results, "restore_token", "&s", &token) && token != nullptr) {
    started_.restoreToken = token;
  }
  GVariant *streams = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
  if (streams == nullptr || g_variant_n_children(streams) == 0) {
    if (streams != nullptr) {
      g_variant_unref(streams);
    }
    Finish("denied", "No screen was chosen");
    return;
  }
  std::uint32_t node = 0;
  GVariant *properties = nullptr;
  g_variant_get_child(streams, 0, "(u@a{sv})", &node, &properties);
  streamNode_ = node;
  std::int32_t width = 0, height = 0;
  if (g_variant_lookup(properties, "size", "(ii)", &width, &height)) {
    streamWidth_ = width;
    streamHeight_ = height;
  }
  g_variant_unref(properties);
  g_variant_unref(streams);
  OpenRemote();
}

// Asks for the PipeWire connection. This call answers directly with a descriptor and has no
// Response signal, so it does not go through Request, but it takes its number from the same
// serial.
void HostPortal::OpenRemote() {
  const std::uint64_t serial = ++requestSerial_;
  g_dbus_connection_call_with_unix_fd_list(
      bus_, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(o@a{sv})", sessionHandle_.c_str(), emptyOptions()), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, cancellable_,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        std::unique_ptr<CallData> call(static_cast<CallData *>(data));
        auto owner = call->owner.lock();
        // The reply counts if no newer call and no Stop has moved the serial on and a start is
        // still waiting. OnRemoteOpened finishes the same result, so this path must return before
        // the clean-up below.
        if (owner && (*owner)->requestSerial_ == call->serial && (*owner)->completion_) {
          (*owner)->OnRemoteOpened(source, result);
          return;
        }
        // Nobody waits for this connection any more: its descriptors go with the list.
        GUnixFDList *fds = nullptr;
        GVariant *reply = g_dbus_connection_call_with_unix_fd_list_finish(
            G_DBUS_CONNECTION(source), &fds, result, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
        if (fds != nullptr) g_object_unref(fds);
      },
      new CallData{std::shared_ptr<HostPortal *>(life_, &life_->portal), serial});
}

void HostPortal::OnRemoteOpened(GObject *source, GAsyncResult *result) {
  GUnixFDList *fds = nullptr;
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source),
                                                                    &fds, result, &error);
  if (reply == nullptr) {
    const std::string message = busErrorMessage(error, "no remote");
    g_clear_error(&error);
    Finish("failed", message);
    return;
  }
  // The reply holds an index into the descriptor list, not a descriptor, so it is checked against
  // the list's length before use.
  std::int32_t index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = -1;
  if (fds != nullptr && index >= 0 && index < g_unix_fd_list_get_length(fds)) {
    // A duplicate that outlives the list; the list closes its own copies.
    fd = g_unix_fd_list_get(fds, index, nullptr);
  }
  if (fds != nullptr) {
    g_object_unref(fds);
  }
  if (fd < 0) {
    Finish("failed", "The portal gave no PipeWire connection");
    return;
  }
  // This class does not close the descriptor, so the receiver of the completion has to.
  started_.pipewireFd = fd;
  Finish({}, {});
}

// Runs the start again from CreateSession without the restore token and returns true when it did.
// retried_ and the emptied token limit this to once per start. tokenCleared tells the caller that
// its saved token was given up; the second run may still bring a new one.
bool HostPortal::RetryWithoutToken() {
  if (restoreToken_.empty() || retried_) {
    return false;
  }
  retried_ = true;
  restoreToken_.clear();
  started_.restoreToken.clear();
  started_.tokenCleared = true;
  CloseSession();
  CreateSession();
  return true;
}

// Ends a start, with an empty error meaning success. A success leaves the session open for input,
// a failure closes it. The grants are copied before that, because CloseSession resets them.
void HostPortal::Finish(const std::string &error, const std::string &message) {
  if (!error.empty()) {
    g_warning("quvo: portal: %s: %s", error.c_str(), message.c_str());
  }
  started_.error = error;
  started_.message = message;
  started_.input = pointerGranted_;
  started_.text = keyboardGranted_;
  started_.streamNode = streamNode_;
  started_.width = streamWidth_;
  started_.height = streamHeight_;
  if (!error.empty()) {
    CloseSession();
  }
  // Emptied before the call, so that a Start made from inside the completion is not refused as
  // already open.
  StartCompletion completion = std::move(completion_);
  completion_ = nullptr;
  if (completion) {
    completion(started_);
  }
}

// Can be called with no session open, since each part checks its own state first. Unsubscribing
// comes before Close, so that ending the session from this side does not reach OnSessionClosed.
void HostPortal::CloseSession() {
  if (closedSubscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(bus_, closedSubscription_);
    closedSubscription_ = 0;
  }
  if (!sessionHandle_.empty()) {
    g_dbus_connection_call(bus_, kPortalName, sessionHandle_.c_str(), kSession, "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  sessionHandle_.clear();
  pointerGranted_ = keyboardGranted_ = false;
}

void HostPortal::Stop() {
  CloseSession();
  if (!completion_) {
    return;
  }
  // A start still waiting (on the user, or on a portal that never answers) would refuse
  // every later start: it ends here, and its dialog is dismissed.
  if (pendingHandler_ && !pendingPath_.empty()) {
    g_dbus_connection_call(bus_, kPortalName, pendingPath_.c_str(), kRequest, "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  DropResponse();
  pendingHandler_ = nullptr;
  pendingPath_.clear();
  // A call still on its way back (OpenPipeWireRemote) now finds itself out of date.
  ++requestSerial_;
  Finish("failed", "The portal request was stopped");
}

// The portal ended the session itself, so no Close is sent. The handle and the grants are cleared
// before the listener runs, which then sees a closed session.
void HostPortal::OnSessionClosed() {
  if (closedSubscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(bus_, closedSubscription_);
    closedSubscription_ = 0;
  }
  sessionHandle_.clear();
  pointerGranted_ = keyboardGranted_ = false;
  if (sessionClosed_) {
    sessionClosed_();
  }
}

// Takes over the floating parameters. Errors are not reported back, so true from the input methods
// means that the event was sent, not that the portal carried it out.
void HostPortal::Notify(const char *method, GVariant *parameters) {
  // No reply is awaited, so a burst of motion costs no round trips.
  g_dbus_connection_call(bus_, kPortalName, kPortalPath, kRemoteDesktop, method, parameters,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

bool HostPortal::PointerMove(double x, double y) {
  if (!sessionOpen() || !pointerGranted_ || streamWidth_ < 1 || streamHeight_ < 1) {
    return false;
  }
  // The middle of the stream pixel under the fraction.
  auto pixel = [](double f, int size) {
    // For a width of 1920, 0.5 gives 960.5, while 1.0 is capped at 1919 and gives 1919.5, still
    // inside the stream.
    if (f <= 0 || size < 2) {
      return 0.5;
    }
    return std::min(std::floor(size * f), static_cast<double>(size - 1)) + 0.5;
  };
  Notify("NotifyPointerMotionAbsolute",
         g_variant_new("(o@a{sv}udd)", sessionHandle_.c_str(), emptyOptions(), streamNode_,
                       pixel(x, streamWidth_), pixel(y, streamHeight_)));
  return true;
}

bool HostPortal::PointerButton(int button, bool down) {
  if (!sessionOpen() || button < 0 || button > 2 || !pointerGranted_) {
    return false;
  }
  // Linux button codes: BTN_LEFT, BTN_RIGHT, BTN_MIDDLE.
  static constexpr std::int32_t kCodes[] = {272, 273, 274};
  Notify("NotifyPointerButton",
         g_variant_new("(o@a{sv}iu)", sessionHandle_.c_str(), emptyOptions(), kCodes[button],
                       down ? 1u : 0u));
  return true;
}

bool HostPortal::Scroll(double dx, double dy, bool) {
  if (!sessionOpen() || !pointerGranted_) {
    return false;
  }
  if (dx == 0 && dy == 0) {
    return true;
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // Each event is marked as the end of a scroll, since no closing event follows it; the deltas go
  // out unchanged.
  g_variant_builder_add(&options, "{sv}", "finish", g_variant_new_boolean(TRUE));
  Notify("NotifyPointerAxis",
         g_variant_new("(oa{sv}dd)", sessionHandle_.c_str(), &options, dx, dy));
  return true;
}

bool HostPortal::Key(int code, bool down) {
  if (!sessionOpen() || !keyboardGranted_) {
    return false;
  }
  Notify("NotifyKeyboardKeycode", g_variant_new("(o@a{sv}iu)", sessionHandle_.c_str(),
                                                emptyOptions(), code, down ? 1u : 0u));
  return true;
}

bool HostPortal::Text(const std::vector<std::uint32_t> &codePoints) {
  if (!sessionOpen() || !keyboardGranted_) {
    return false;
  }
  for (std::uint32_t codePoint : codePoints) {
    // Latin-1 characters are their own keysyms; every other one is the Unicode keysym.
    const bool latin1 =
        (codePoint >= 32 && codePoint <= 126) || (codePoint >= 160 && codePoint <= 255);
    // The letter A stays 65, while the euro sign U+20AC becomes 0x010020AC. Control codes also
    // take the second form.
    const std::int32_t keysym = static_cast<std::int32_t>(latin1 ? codePoint : codePoint | 0x01000000u);
    // A press and then a release for each character, so no key stays held between characters.
    for (std::uint32_t state : {1u, 0u}) {
      Notify("NotifyKeyboardKeysym", g_variant_new("(o@a{sv}iu)", sessionHandle_.c_str(),
                                                   emptyOptions(), keysym, state));
    }
  }
  return true;
}

}  // namespace quvo::host
