/*
 * Lets a test read and operate the program's GTK windows through a Unix socket, one JSON object
 * per line each way. `fromEnvironment` opens the socket only when its variable names a path. Each
 * connection gets a `Client` that cycles through `readNext`, `lineReadCb`, `answer` and the
 * written reply, so its commands run one at a time and in order. The commands walk the shown
 * widgets afresh each time, keeping no widget between calls. Destroying the driver cancels the
 * token shared by the clients, which ends their waiting reads.
 */
#include "app/test_driver.hpp"

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/async/gerror_ptr.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;

// GTK returns null for a text that was not set, and a `std::string` must not be built from null.
std::string orEmpty(const char *text) { return text != nullptr ? text : ""; }

// Shown: visible, mapped and with every ancestor so.
bool shown(GtkWidget *widget) { return gtk_widget_is_drawable(widget); }

void forAll(GtkWidget *widget, const std::function<void(GtkWidget *)> &visit);

// GTK takes a plain function and one pointer, so the visitor travels by address. That holds
// because `gtk_container_forall` finishes before the caller's visitor goes out of scope.
void forAllCb(GtkWidget *child, gpointer visit) {
  forAll(child, *static_cast<const std::function<void(GtkWidget *)> *>(visit));
}

// Every shown widget below `widget` in tree order, internal children included (a button's
// label, a dialog's action area).
void forAll(GtkWidget *widget, const std::function<void(GtkWidget *)> &visit) {
  // A hidden widget ends the descent, so nothing below it is visited either.
  if (!shown(widget)) {
    return;
  }
  visit(widget);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), &forAllCb,
                         const_cast<std::function<void(GtkWidget *)> *>(&visit));
  }
}

// The list belongs to the caller but the windows in it do not, so only the list is freed. A
// visitor should not open or destroy widgets during the walk; the commands collect their target
// first and act afterwards.
void forAllShown(const std::function<void(GtkWidget *)> &visit) {
  GList *toplevels = gtk_window_list_toplevels();
  for (GList *item = toplevels; item != nullptr; item = item->next) {
    forAll(GTK_WIDGET(item->data), visit);
  }
  g_list_free(toplevels);
}

std::string accessibleName(GtkWidget *widget) {
  AtkObject *accessible = gtk_widget_get_accessible(widget);
  return accessible != nullptr ? orEmpty(atk_object_get_name(accessible)) : "";
}

std::string tooltip(GtkWidget *widget) {
  gchar *text = gtk_widget_get_tooltip_text(widget);
  std::string out = orEmpty(text);
  g_free(text);
  return out;
}

// The texts of the labels inside a button, joined by a space.
std::string buttonText(GtkWidget *button) {
  // Two labels "Save" and "all" give "Save all". A button with only an icon gives an empty text
  // and has to be found by name or tooltip.
  std::string text;
  forAll(button, [&](GtkWidget *w) {
    if (GTK_IS_LABEL(w)) {
      const std::string part = orEmpty(gtk_label_get_text(GTK_LABEL(w)));
      if (!part.empty()) {
        text += text.empty() ? part : " " + part;
      }
    }
  });
  return text;
}

// Matches are exact and case-sensitive. GTK reports the class name for a widget that was given no
// name, so "GtkButton" matches every unnamed plain button.
bool names(GtkWidget *widget, const std::string &wanted) {
  return orEmpty(gtk_widget_get_name(widget)) == wanted || accessibleName(widget) == wanted ||
         tooltip(widget) == wanted;
}

json texts() {
  // Created as arrays so that an empty list is sent as [] and not as null.
  json labels = json::array(), buttons = json::array(), entries = json::array();
  forAllShown([&](GtkWidget *w) {
    if (GTK_IS_LABEL(w)) {
      const std::string text = orEmpty(gtk_label_get_text(GTK_LABEL(w)));
      if (!text.empty()) {
        labels.push_back(text);
      }
    } else if (GTK_IS_BUTTON(w)) {
      // Disabled buttons are listed too, marked by "sensitive", although `click` passes over them.
      // The label inside a button also appears in "texts", because the walk goes on into its
      // children. The cast makes GTK's integer flag a JSON boolean.
      buttons.push_back({{"label", buttonText(w)},
                         {"tooltip", tooltip(w)},
                         {"sensitive", static_cast<bool>(gtk_widget_is_sensitive(w))}});
    } else if (GTK_IS_ENTRY(w)) {
      entries.push_back({{"text", orEmpty(gtk_entry_get_text(GTK_ENTRY(w)))},
                         {"placeholder", orEmpty(gtk_entry_get_placeholder_text(GTK_ENTRY(w)))}});
    }
  });
  return {{"ok", true}, {"texts", labels}, {"buttons", buttons}, {"entries", entries}};
}

json failure(const std::string &error) { return {{"ok", false}, {"error", error}}; }

// The text of an expander's title, which opens and closes it as a button does.
std::string expanderText(GtkWidget *expander) {
  // Reads the text as displayed, without mnemonic underscores or markup, so "_Details" set with a
  // mnemonic is found as "Details". A title that is not a label gives an empty text.
  GtkWidget *title = gtk_expander_get_label_widget(GTK_EXPANDER(expander));
  if (title != nullptr && GTK_IS_LABEL(title)) {
    return orEmpty(gtk_label_get_text(GTK_LABEL(title)));
  }
  return orEmpty(gtk_expander_get_label(GTK_EXPANDER(expander)));
}

// Searches the whole tree before acting, because a click handler may open or destroy windows. With
// "Cancel" on both the page and a dialog, the later one is clicked and "matches" is 2, which lets
// a test notice an ambiguous label.
json click(const std::string &label) {
  GtkWidget *found = nullptr;
  int matches = 0;
  forAllShown([&](GtkWidget *w) {
    if (!gtk_widget_is_sensitive(w)) {
      return;
    }
    if (GTK_IS_EXPANDER(w) && expanderText(w) == label) {
      ++matches;
      found = w;
      return;
    }
    if (!GTK_IS_BUTTON(w)) {
      return;
    }
    if (buttonText(w) == label || names(w, label)) {
      // The last in tree order is the one drawn on top: a dialog's button over the page's.
      ++matches;
      found = w;
    }
  });
  if (found == nullptr) {
    return failure("no shown, enabled button \"" + label + "\"");
  }
  if (GTK_IS_EXPANDER(found)) {
    // This toggles: the same command sent twice leaves the expander as it was.
    gtk_expander_set_expanded(GTK_EXPANDER(found), !gtk_expander_get_expanded(GTK_EXPANDER(found)));
  } else {
    // The handlers run inside this call, so the reply is sent after they return; work they start
    // asynchronously may still be going on.
    gtk_button_clicked(GTK_BUTTON(found));
  }
  return {{"ok", true}, {"matches", matches}};
}

GtkWidget *entryFor(const std::string &field) {
  GtkWidget *found = nullptr;
  // Once the label has been passed, the next enabled entry in tree order is taken, however far
  // away it is; a disabled one in between is skipped. With "Email", entry, "Password", entry, the
  // field "Password" gives the second entry. Before the label, an entry still matches by
  // placeholder or name.
  bool afterLabel = false;
  forAllShown([&](GtkWidget *w) {
    // The walk cannot be stopped early, so this check keeps the first match.
    if (found != nullptr) {
      return;
    }
    if (GTK_IS_LABEL(w) && orEmpty(gtk_label_get_text(GTK_LABEL(w))) == field) {
      afterLabel = true;
      return;
    }
    if (!GTK_IS_ENTRY(w) || !gtk_widget_is_sensitive(w)) {
      return;
    }
    if (afterLabel || orEmpty(gtk_entry_get_placeholder_text(GTK_ENTRY(w))) == field ||
        names(w, field)) {
      found = w;
    }
  });
  return found;
}

json type(const std::string &field, const std::string &text) {
  GtkWidget *entry = entryFor(field);
  if (entry == nullptr) {
    return failure("no shown, enabled entry \"" + field + "\"");
  }
  gtk_widget_grab_focus(entry);
  // Replaces the whole content in one step instead of sending keys. The reply reads the entry
  // back, since a maximum length can shorten what was set.
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  return {{"ok", true}, {"text", orEmpty(gtk_entry_get_text(GTK_ENTRY(entry)))}};
}

// Takes the first match of any widget kind, enabled or not, whereas `click` takes the last.
GtkWidget *named(const std::string &name) {
  GtkWidget *found = nullptr;
  forAllShown([&](GtkWidget *w) {
    if (found == nullptr && names(w, name)) {
      found = w;
    }
  });
  return found;
}

json activate(const std::string &name) {
  GtkWidget *widget = named(name);
  if (widget == nullptr) {
    // The fallback also lets an entry be addressed by its placeholder or the label before it, as
    // in `type`.
    widget = entryFor(name);
  }
  if (widget == nullptr) {
    return failure("no shown widget \"" + name + "\"");
  }
  if (GTK_IS_ENTRY(widget)) {
    // Does what Enter does in an entry; the reply is ok even when no handler is connected.
    g_signal_emit_by_name(widget, "activate");
    return {{"ok", true}};
  }
  // A widget that cannot be activated gives "ok" false with no "error" text.
  return {{"ok", static_cast<bool>(gtk_widget_activate(widget))}};
}

json place(const std::string &name) {
  GtkWidget *widget = named(name);
  if (widget == nullptr) {
    return failure("no shown widget \"" + name + "\"");
  }
  GtkWidget *top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y)) {
    return failure("\"" + name + "\" is not placed yet");
  }
  int originX = 0, originY = 0;
  // Adds the window's origin to the position inside it: a window at (100, 50) with the widget at
  // (20, 30) gives (120, 80). Sizes are in GTK's logical pixels.
  gdk_window_get_origin(gtk_widget_get_window(top), &originX, &originY);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  return {{"ok", true},
          {"x", originX + x},
          {"y", originY + y},
          {"width", allocation.width},
          {"height", allocation.height}};
}

json answer(const json &command) {
  // Checked in this order because `contains` must come before `[]`: reading a missing key of a
  // const object is undefined.
  if (!command.is_object() || !command.contains("op") || !command["op"].is_string()) {
    return failure("a command is an object with \"op\"");
  }
  // A missing or non-string argument becomes an empty text instead of throwing.
  auto text = [&](const char *key) {
    return command.contains(key) && command[key].is_string() ? command[key].get<std::string>()
                                                              : std::string();
  };
  const std::string op = text("op");
  if (op == "texts") return texts();
  if (op == "click") return click(text("label"));
  if (op == "type") return type(text("field"), text("text"));
  if (op == "activate") return activate(text("name"));
  if (op == "widget") return place(text("name"));
  return failure("unknown op \"" + op + "\"");
}

}  // namespace

// Owned by whichever read or callback is pending, with one reference to each object. It is deleted
// in `lineReadCb` when a read or write ends the connection, and does not point back to the driver,
// so it may outlive it.
struct TestDriver::Client {
  GSocketConnection *connection;
  GDataInputStream *in;
  GCancellable *cancellable;

  ~Client() {
    g_object_unref(in);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    g_object_unref(cancellable);
  }
};

std::unique_ptr<TestDriver> TestDriver::fromEnvironment() {
  const char *path = std::getenv("QUVO_TEST_DRIVER");
  if (path == nullptr || *path == '\0') {
    return nullptr;
  }
  // A socket file left by an earlier run would make the bind fail.
  g_unlink(path);
  GErrorPtr error;
  GSocket *socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM,
                                 G_SOCKET_PROTOCOL_DEFAULT, quvo::out(error));
  if (socket == nullptr) {
    g_warning("test driver: no socket: %s", error->message);
    return nullptr;
  }
  // The socket file is made owner-only as it comes into being: nobody else may ever connect,
  // not even between the bind and a later change of its mode.
  GSocketAddress *address = g_unix_socket_address_new(path);
  // The mask belongs to the whole process, so it is tightened only around the bind and put back
  // whether or not that worked.
  const mode_t previous = umask(S_IRWXG | S_IRWXO);
  const bool bound = g_socket_bind(socket, address, TRUE, quvo::out(error));
  umask(previous);
  g_object_unref(address);
  GSocketService *service = g_socket_service_new();
  // Each step needs the one before it, and stopping at the first failure keeps its error for the
  // message.
  const bool listening =
      bound && g_socket_listen(socket, quvo::out(error)) &&
      g_socket_listener_add_socket(G_SOCKET_LISTENER(service), socket, nullptr, quvo::out(error));
  g_object_unref(socket);
  if (!listening) {
    g_warning("test driver: cannot listen on %s: %s", path,
              error ? error->message : "unknown failure");
    g_object_unref(service);
    g_unlink(path);
    return nullptr;
  }
  return std::unique_ptr<TestDriver>(new TestDriver(service, path));
}

// Takes over the caller's reference to the service, which the destructor releases.
TestDriver::TestDriver(GSocketService *service, std::string path)
    : service_(service), path_(std::move(path)), cancellable_(g_cancellable_new()) {
  g_signal_connect(service_, "incoming", G_CALLBACK(&TestDriver::incomingCb), this);
  g_socket_service_start(service_);
  g_message("test driver: listening on %s", path_.c_str());
}

TestDriver::~TestDriver() {
  // Waiting reads then finish with an error on a later turn of the main loop, where `lineReadCb`
  // deletes their clients. Each client holds its own reference to the token, so releasing it here
  // does not pull it away.
  g_cancellable_cancel(cancellable_);
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
  g_object_unref(cancellable_);
  g_unlink(path_.c_str());
}

gboolean TestDriver::incomingCb(GSocketService *, GSocketConnection *connection, GObject *,
                                gpointer self) {
  auto *driver = static_cast<TestDriver *>(self);
  // The connection is only lent for the signal, so the client takes its own reference; without it
  // the connection could close once the handler returns.
  auto *client = new Client{
      G_SOCKET_CONNECTION(g_object_ref(connection)),
      g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection))),
      G_CANCELLABLE(g_object_ref(driver->cancellable_))};
  readNext(client);
  return TRUE;
}

void TestDriver::readNext(Client *client) {
  g_data_input_stream_read_line_async(client->in, G_PRIORITY_DEFAULT, client->cancellable,
                                      &TestDriver::lineReadCb, client);
}

void TestDriver::lineReadCb(GObject *stream, GAsyncResult *result, gpointer data) {
  auto *client = static_cast<Client *>(data);
  gsize length = 0;
  GErrorPtr error;
  char *line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(stream), result,
                                                    &length, quvo::out(error));
  // Null without an error means the stream ended; an error means a failed or cancelled read.
  if (line == nullptr) {
    // The test closed its end, or the driver is going away.
    if (error) {
      g_debug("test driver: a client left: %s", error->message);
    }
    delete client;
    return;
  }
  json reply;
  // A malformed line is answered with a failure and the connection stays open for the next one.
  try {
    reply = answer(json::parse(std::string(line, length)));
  } catch (const json::exception &e) {
    reply = failure(std::string("not a JSON line: ") + e.what());
  }
  g_free(line);
  // The compact form escapes line breaks inside texts, so one reply is exactly one line. Invalid
  // UTF-8 is replaced, since `dump` would otherwise throw outside the `try`.
  const std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(client->connection));
  // Returns once the whole reply is written or the write has failed, so the next command is not
  // read before this one is answered.
  if (!g_output_stream_write_all(out, text.data(), text.size(), nullptr, client->cancellable,
                                 nullptr)) {
    delete client;
    return;
  }
  readNext(client);
}

}  // namespace quvo::app
