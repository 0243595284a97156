// The Sessions and Settings pages in the page shell of a real window over a signed-in
// workspace (a small local server): PNG pictures of each page and of the dialogs they open, in
// both languages and both themes at 1280 by 720 under the build folder (snapshots/pages), for
// people to look at; the keyboard's way through each page; the pages following a language
// switch while they show.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/togglebutton.h>
#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gtkmm/window.h>

#include "app/core/l10n.hpp"
#include "app/core/native_host.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "app/core/ui/pages/history_explorer.hpp"
#include "app/core/ui/quvo_design.hpp"
#include "app/core/ui/tests/gui_env.hpp"
#include "app/shell/pages/sessions_page_view.hpp"
#include "app/shell/pages/settings_page_view.hpp"
#include "app/shell/tests/pages_fixture.hpp"
#include "app/shell/workspace_view.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using testing::PagesWorkspace;
using testing::sessionRecord;

// Creating the folders again is harmless, since existing ones are kept; a folder that cannot be
// made throws and fails the test that asked for it.
std::string snapshotDir() {
  const std::string dir = std::string(QUVO_BINARY_DIR) + "/snapshots/pages";
  std::filesystem::create_directories(dir);
  return dir;
}

// Visits a parent before its children, in the container's own order, which is what makes find()
// return the first match from the top. get_children() leaves out a container's internal children,
// so those are not visited.
void walk(Gtk::Widget &widget, const std::function<void(Gtk::Widget &)> &visit) {
  visit(widget);
  if (auto *container = dynamic_cast<Gtk::Container *>(&widget)) {
    for (Gtk::Widget *child : container->get_children()) {
      walk(*child, visit);
    }
  }
}

// Returns the first visible widget of type T that passes `match`, or null. The walk continues
// after a hit, but `!found` keeps the first one. get_visible() reads the widget's own flag, so a
// widget inside a hidden parent can still be found.
template <typename T>
T *find(Gtk::Widget &root, const std::function<bool(T &)> &match = [](T &) { return true; }) {
  T *found = nullptr;
  walk(root, [&](Gtk::Widget &w) {
    if (auto *t = dynamic_cast<T *>(&w); t && !found && t->get_visible() && match(*t)) {
      found = t;
    }
  });
  return found;
}

// Compares the whole label, so the caller must pass the text of the language now showing. Toggle
// and radio buttons derive from Gtk::Button and are found too.
Gtk::Button *button(Gtk::Widget &root, const std::string &label) {
  return find<Gtk::Button>(root, [&](Gtk::Button &b) { return b.get_label() == label; });
}

// What a screen reader would call the focused control.
std::string spoken(Gtk::Widget &widget) {
  std::string name = widget.get_accessible() ? widget.get_accessible()->get_name() : "";
  // An accessible name wins; a button without one falls back to its label. An empty result means
  // the control has nothing to announce, which tabRound() reports as a failure.
  if (name.empty()) {
    if (auto *b = dynamic_cast<Gtk::Button *>(&widget)) {
      name = b->get_label();
    }
  }
  return name;
}

// Holds one window at a time. A test calls show() first, because the snapshot, focus and key
// helpers all work on the window it builds, and calls it again to change language or theme.
class PagesViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUVO_REQUIRE_DISPLAY();
    NativeHost::reset();
    NativeHost::setChannel(&host);
    // One permission is granted and the other refused, so the settings pictures are drawn from a
    // mixed answer.
    host.answer("permissions", quvo::engine::ValueMap{{"screen", true}, {"input", false},
                                                      {"reasonCode", "no-xtest"}});
    host.allowUnscripted();
  }
  // The default text direction, the style and the native channel are shared by the whole process,
  // so they are put back here; otherwise the next test could start in Arabic or in the dark theme.
  // The channel is cleared because `host` is destroyed with this fixture.
  void TearDown() override {
    view.reset();
    window.reset();
    overlay.reset();
    Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
    QuvoStyle::apply(QuvoDesign::theme(Brightness::Light));
    NativeHost::setChannel(nullptr);
    NativeHost::reset();
  }

  // A real window: the pictures are drawn from its widgets (not read back from the shared
  // display, where another test's window may cover it), and the test hands out its focus.
  void show(PagesWorkspace &ws, int tab, bool arabic, bool dark) {
    // The old view goes before the window and overlay that held it, and all three go before the
    // settings change, so no earlier page reacts to the new language.
    view.reset();
    window.reset();
    overlay.reset();
    Workspace::SettingsChange change;
    change.arabic = arabic;
    change.dark = dark;
    // Runs to completion before the view is built, so the page is created in the requested
    // language instead of switching while it is being measured.
    quvo::async::runUntilComplete(ws.workspace->settings(change));
    QuvoStyle::apply(QuvoDesign::theme(dark ? Brightness::Dark : Brightness::Light));
    // The program's host shell does this on every language change.
    NativeHost::setHostArabic(arabic);
    ws.workspace->setTab(tab);
    window = std::make_unique<Gtk::Window>();
    overlay = std::make_unique<ui::WindowOverlay>();
    view = std::make_unique<WorkspaceView>(*ws.workspace, SessionFactory());
    overlay->setContent(*view);
    window->add(*overlay);
    window->set_default_size(1280, 720);
    window->resize(1280, 720);
    window->show_all();
    // GTK hands out sizes from the event loop, so the window does not have its 1280 by 720 yet
    // when show_all() returns. Waiting for the allocation and the wide layout keeps the pictures
    // the same size and shape.
    ASSERT_TRUE(testing::iterateUntil([&] {
      return view->layout().wideRail && window->get_allocated_width() == 1280 &&
             window->get_allocated_height() == 720;
    }));
    testing::settle(200);
  }

  // Draws the widget tree into an image and writes it under a name such as "ar-dark-sessions.png",
  // replacing an earlier picture of that name. The two flags affect just the file name, so they
  // must match the last show(). Nothing compares the pictures; the assertions around the calls do
  // the checking.
  void snapshot(const std::string &name, bool arabic, bool dark) {
    testing::settle(150);
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 1280, 720);
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(GTK_WIDGET(window->gobj()), cr->cobj());
    surface->write_to_png(snapshotDir() + "/" + (arabic ? "ar" : "en") + "-" +
                          (dark ? "dark" : "light") + "-" + name + ".png");
  }

  // Several test programs share the display and no window manager hands out focus, so the
  // window is told it is the active one; only then does the focused widget hold the focus.
  void activate() {
    GdkEvent *active = gdk_event_new(GDK_FOCUS_CHANGE);
    // gdk_event_free() drops a reference to the event's window, so the event needs one of its own.
    // Without the extra reference the window would lose one that belongs to GTK. pressKey() does
    // the same. The GDK window exists once the widget is realized, hence after show().
    active->focus_change.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
    active->focus_change.send_event = TRUE;
    active->focus_change.in = TRUE;
    gtk_widget_send_focus_change(GTK_WIDGET(window->gobj()), active);
    gdk_event_free(active);
  }

  void tab() {
    // When there is nothing further to focus, the focus is cleared and the move is made again from
    // the beginning, so repeated calls go round the window.
    if (!window->child_focus(Gtk::DIR_TAB_FORWARD)) {
      window->unset_focus();
      window->child_focus(Gtk::DIR_TAB_FORWARD);
    }
  }
  // Hands the key to the focused widget and then up through its parents until one handles it, so
  // something inside the intended dialog must have the focus. gdk_event_new() zeroes the event, so
  // handlers see the key value with no modifiers, and no release follows.
  void pressKey(guint keyval) {
    GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
    event->key.keyval = keyval;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_window_propagate_key_event(GTK_WINDOW(window->gobj()), &event->key);
    gdk_event_free(event);
  }
  // The spoken names of the controls inside `root` that Tab reaches from `start`, once round
  // the window.
  std::vector<std::string> tabRound(Gtk::Widget &start, Gtk::Widget &root, int limit = 80) {
    // The window has to count as active before grab_focus(), or the start widget would be the
    // window's focus widget without holding the focus.
    activate();
    start.grab_focus();
    std::vector<std::string> names;
    // The limit bounds the walk in case the focus never comes back to `start`.
    for (int i = 0; i < limit; ++i) {
      tab();
      Gtk::Widget *focus = window->get_focus();
      // Back at the start means one full round. `start` itself is therefore not in the result.
      if (focus == nullptr || focus == &start) {
        break;
      }
      // Controls outside `root`, such as those of the surrounding shell, are stepped over without
      // ending the round.
      if (!focus->is_ancestor(root)) {
        continue;
      }
      names.push_back(spoken(*focus));
      // Records a failure but carries on, so a single run names each unnamed control it meets. The
      // empty name stays in the list, keeping the positions right.
      if (names.back().empty()) {
        ADD_FAILURE() << "unnamed " << G_OBJECT_TYPE_NAME(focus->gobj()) << " named " << focus->get_name();
      }
    }
    return names;
  }

  testing::FakeHostChannel host;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<ui::WindowOverlay> overlay;
  std::unique_ptr<WorkspaceView> view;
};

// The five records differ where the page does: an active session, one with a note, one without a
// peer name, one in Arabic, and one owned by "u9". For the default technician "u1", the first four
// can have notes edited and the fifth cannot.
json someSessions() {
  return json::array({sessionRecord("s1", "connected", "Dana Whitfield", "482913775"),
                      sessionRecord("s2", "ended", "Sam Ortiz", "190044812",
                                    "Reinstalled the printer driver and cleared the queue."),
                      sessionRecord("s3", "denied", "", "771203456"),
                      sessionRecord("s4", "interrupted", "مريم الأحمد", "300200100",
                                    "أعدنا ضبط إعدادات البريد الإلكتروني."),
                      sessionRecord("s5", "ended", "Front desk", "555666777", "", "u9")});
}

// Goes through four combinations of language and theme with a new window for each, and takes four
// pictures in every round, so a full run writes sixteen files. Each dialog must be closed again
// before the next step, since the modal counts are exact.
TEST_F(PagesViewTest, SessionsPageAndItsDialogsInBothLanguagesAndThemes) {
  PagesWorkspace ws;
  ws.sessions = someSessions();
  ws.helped = json::array({sessionRecord("h1", "ended", "Someone")});
  ws.refresh();
  for (bool arabic : {false, true}) {
    for (bool dark : {false, true}) {
      SCOPED_TRACE(std::string(arabic ? "ar" : "en") + (dark ? " dark" : " light"));
      show(ws, 2, arabic, dark);
      // The helped list is a request of its own, so its chip can appear after the window does.
      // Waiting for it puts the chip in the picture.
      ASSERT_TRUE(testing::iterateUntil(
          [&] { return button(*view, arabic ? "ساعدتُ فيها" : "Helped by me") != nullptr; }));
      EXPECT_TRUE(button(*view, arabic ? "تصدير" : "Export"));
      EXPECT_EQ(view->get_direction(), arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
      snapshot("sessions", arabic, dark);

      // The note dialog of the second session.
      Gtk::Button *note = find<Gtk::Button>(*view, [](Gtk::Button &b) { return b.get_name() == "note-s2"; });
      // Found by widget name, which carries the session id and is the same in both languages.
      ASSERT_TRUE(note);
      note->clicked();
      ASSERT_TRUE(testing::iterateUntil([&] { return overlay->modalCount() == 1; }));
      snapshot("session-note", arabic, dark);
      pressKey(GDK_KEY_Escape);
      ASSERT_TRUE(testing::iterateUntil([&] { return overlay->modalCount() == 0; }));

      // The history explorer, then our date picker over it.
      Gtk::Button *older = button(*view, arabic ? "البحث عن جلسات أقدم" : "Find older sessions");
      ASSERT_TRUE(older);
      older->clicked();
      HistoryExplorer *explorer = nullptr;
      // The explorer is looked up again on each turn, because it appears after the click and its
      // rows are complete once loading has ended.
      ASSERT_TRUE(testing::iterateUntil([&] {
        explorer = find<HistoryExplorer>(*overlay);
        return explorer && !explorer->model().loading();
      }));
      testing::settle(100);
      // The local server returns its whole session list to the explorer. The record in `helped` is
      // kept apart, so the count is five and not six.
      EXPECT_EQ(explorer->model().rows().size(), 5u);
      snapshot("history-explorer", arabic, dark);
      Gtk::Button *dates = button(*explorer, arabic ? "التواريخ" : "Dates");
      ASSERT_TRUE(dates);
      dates->clicked();
      ASSERT_TRUE(testing::iterateUntil([&] { return overlay->modalCount() == 2; }));
      snapshot("date-picker", arabic, dark);
      // Escape closes the top dialog. The count must fall from 2 to 1 before the second press, so
      // that the second one reaches the explorer and not a picker that is still closing.
      pressKey(GDK_KEY_Escape);
      ASSERT_TRUE(testing::iterateUntil([&] { return overlay->modalCount() == 1; }));
      pressKey(GDK_KEY_Escape);
      ASSERT_TRUE(testing::iterateUntil([&] { return overlay->modalCount() == 0; }));
    }
  }
}

// Besides the pictures, checks that an unacceptable server address is refused inside the dialog,
// with the account still signed in, and that the page still offers its server and about rows after
// signing out.
TEST_F(PagesViewTest, SettingsPageAndTheServerDialogInBothLanguagesAndThemes) {
  PagesWorkspace ws(json{{"id", "u1"}, {"name", "Dana Whitfield"}, {"email", "dana@example.com"},
                         {"role", "owner"}, {"org", "w1"}},
                    json{{"authenticator", true}});
  for (bool arabic : {false, true}) {
    for (bool dark : {false, true}) {
      SCOPED_TRACE(std::string(arabic ? "ar" : "en") + (dark ? " dark" : " light"));
      show(ws, 4, arabic, dark);
      // Waits for the exact status text, so the picture is not taken while the page is still
      // filling in.
      ASSERT_TRUE(testing::iterateUntil([&] {
        return find<Gtk::Label>(*view, [&](Gtk::Label &l) {
          return l.get_text() == (arabic ? "جاهز" : "Ready");
        }) != nullptr;
      }));
      EXPECT_TRUE(button(*view, arabic ? "تسجيل الخروج" : "Sign out"));
      snapshot("settings", arabic, dark);
      // The rest of the page: the host permissions card, the server row and the about card.
      auto *page = find<SettingsPage>(*view);
      ASSERT_TRUE(page);
      auto *body = find<Gtk::ScrolledWindow>(*page);
      ASSERT_TRUE(body);
      // The adjustment clamps the value to its upper bound less the page size, so asking for
      // `upper` lands exactly at the end of the page.
      body->get_vadjustment()->set_value(body->get_vadjustment()->get_upper());
      snapshot("settings-end", arabic, dark);
      body->get_vadjustment()->set_value(0);

      Gtk::Button *change = button(*view, arabic ? "تغيير" : "Change");
      ASSERT_TRUE(change);
      change->clicked();
      ASSERT_TRUE(testing::iterateUntil([&] { return overlay->modalCount() == 1; }));
      // The dialog opens with an address already filled in; its text starting with "http" tells
      // this entry from others in the overlay.
      auto *entry = find<Gtk::Entry>(*overlay, [](Gtk::Entry &e) { return e.get_text().find("http") == 0; });
      ASSERT_TRUE(entry);
      entry->set_text("http://example.com/?x=1");
      button(*overlay, arabic ? "حفظ" : "Save")->clicked();
      // The refusal appears as a label in the dialog. The English text is checked by its
      // beginning; the Arabic check asks for Arabic letters and the word HTTPS, which stays in
      // Latin script.
      ASSERT_TRUE(testing::iterateUntil([&] {
        return find<Gtk::Label>(*overlay, [&](Gtk::Label &l) {
          const std::string text = l.get_text();
          return arabic ? hasArabicLetters(text) && text.find("HTTPS") != std::string::npos
                        : text.rfind("Use a secure HTTPS address", 0) == 0;
        }) != nullptr;
      }));
      // The refused address must not have touched the session: changing nothing means the user is
      // still signed in.
      EXPECT_TRUE(ws.workspace->user().is_object());
      snapshot("server-dialog", arabic, dark);
      pressKey(GDK_KEY_Escape);
      ASSERT_TRUE(testing::iterateUntil([&] { return overlay->modalCount() == 0; }));
    }
  }
  // Signed out: no account group, the rest stays.
  quvo::async::runUntilComplete(ws.workspace->signOut());
  // The last round was Arabic and dark. This builds a new window in English and light, which the
  // English labels below depend on.
  show(ws, 4, false, false);
  EXPECT_FALSE(button(*view, "Sign out"));
  EXPECT_TRUE(button(*view, "Change"));
  EXPECT_TRUE(button(*view, "About and licenses"));
  snapshot("settings-signed-out", false, false);
}

// Follows Tab from the search field and compares the spoken names in order, then opens and closes
// the history explorer without the pointer.
TEST_F(PagesViewTest, TheKeyboardReachesEveryControlOfTheSessionsPageInOrder) {
  PagesWorkspace ws;
  ws.sessions = someSessions();
  ws.refresh();
  show(ws, 2, false, false);
  auto *page = find<SessionsPage>(*view);
  ASSERT_TRUE(page);
  // `helped` is empty here, so once the reply is in, the chips are final: three of them, with no
  // "Helped by me".
  ASSERT_TRUE(testing::iterateUntil([&] { return page->model().helpedSettled(); }));
  testing::settle(100);
  const std::vector<std::string> names = tabRound(page->searchField(), *page);
  const std::vector<std::string> expected = {"All", "Active", "Finished", "Session note",
                                             "Session note", "Session note", "Session note",
                                             "Find older sessions"};
  // From the search field: the chips, each note button in row order, then "Find older sessions".
  ASSERT_GE(names.size(), expected.size());
  // Compares the first eight names. The round goes on past the end of the page and wraps, so
  // further controls may follow; they need a name but no fixed place. Five sessions give four note
  // buttons, because "u9" owns the last one.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(expected.size())),
            expected);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_FALSE(names[i].empty()) << "control " << i << " after " << (i ? names[i - 1] : "");
  }

  // Typing filters at once; Escape closes the explorer opened from the keyboard.
  page->searchField().set_text("printer");
  // "printer" occurs in the note of s2 and nowhere else, which leaves one row.
  ASSERT_TRUE(testing::iterateUntil([&] { return page->model().rows().size() == 1; }));
  Gtk::Button *older = button(*view, "Find older sessions");
  older->grab_focus();
  // Activates the focused button as the keyboard would, without a pointer event.
  gtk_widget_activate(GTK_WIDGET(older->gobj()));
  ASSERT_TRUE(testing::iterateUntil([&] { return overlay->modalCount() == 1; }));
  HistoryExplorer *explorer = find<HistoryExplorer>(*overlay);
  ASSERT_TRUE(explorer);
  // The key press starts from the focused widget, so Escape is sent after the focus has moved into
  // the explorer; sent earlier it would go to the page behind.
  ASSERT_TRUE(testing::iterateUntil([&] { return window->get_focus() == &explorer->searchField(); }));
  pressKey(GDK_KEY_Escape);
  ASSERT_TRUE(testing::iterateUntil([&] { return overlay->modalCount() == 0; }));
}

// Switching the language replaces the page's texts and turns its direction while it is showing.
// The test checks that the keyboard user is still on the option just chosen.
TEST_F(PagesViewTest, SettingsFollowsALanguageSwitchAndKeepsTheKeyboardOnTheChoice) {
  PagesWorkspace ws(json{{"id", "u1"}, {"name", "Dana"}, {"email", "dana@example.com"},
                         {"role", "owner"}, {"org", "w1"}},
                    json{{"authenticator", true}});
  show(ws, 4, false, false);
  activate();
  auto *arabicChoice = find<Gtk::RadioButton>(*view, [](Gtk::RadioButton &r) { return r.get_name() == "language-ar"; });
  ASSERT_TRUE(arabicChoice);
  arabicChoice->grab_focus();
  arabicChoice->set_active(true);
  ASSERT_TRUE(testing::iterateUntil([&] { return ws.workspace->arabic(); }));
  // The workspace setting changes first and the view follows, so the translated button and the
  // right-to-left direction get a wait of their own.
  ASSERT_TRUE(testing::iterateUntil([&] {
    return button(*view, "تسجيل الخروج") != nullptr && view->get_direction() == Gtk::TEXT_DIR_RTL;
  }));
  // Reads the focus again and compares names instead of reusing `arabicChoice`, so the check does
  // not depend on the page keeping the same widget.
  Gtk::Widget *focus = window->get_focus();
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->get_name(), "language-ar");

  // Every control Tab reaches has a name a screen reader can say.
  auto *settings = find<SettingsPage>(*view);
  ASSERT_TRUE(settings);
  const std::vector<std::string> names = tabRound(*focus, *settings);
  // The other language, the host permissions card (no controls), the server address (text to
  // select and copy) and its "Change", then the about card's three buttons.
  ASSERT_GE(names.size(), 6u);
  // The round starts on the Arabic choice, which is therefore missing from the list. The address
  // is expected as the local server's own base, since its port belongs to this run.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
            (std::vector<std::string>{"English", ws.server.base(), "تغيير", "الخصوصية",
                                      "شروط الاستخدام", "حول التطبيق والتراخيص"}));
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_FALSE(names[i].empty()) << "control " << i << " after " << (i ? names[i - 1] : "");
  }
}

}  // namespace
}  // namespace quvo::app
