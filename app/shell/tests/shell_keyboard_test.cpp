// The shell at the keyboard, as a person uses it: the first Home field has the focus when the
// window opens; Tab and Shift+Tab walk the controls of Home and of the sign-up dialog in the
// order they are read, mirrored in Arabic; what is typed after a Tab lands in the next field;
// a switch of language shows the Home page in the other language at once, without a change of
// page. PNG pictures with the focus ring drawn go under the build folder (snapshots/keyboard).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/expander.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include "app/account/account_messages.hpp"
#include "app/account/auth_view.hpp"
#include "app/core/l10n.hpp"
#include "app/core/secure_vault.hpp"
#include "app/core/workspace.hpp"
#include "app/core/tests/vault_map_channel.hpp"
#include "app/core/ui/part_messages.hpp"
#include "app/core/ui/tests/gui_env.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "app/shell/pages/home_page_view.hpp"
#include "app/shell/shell_messages.hpp"
#include "app/core/testing/fake_shell_session.hpp"
#include "app/shell/workspace_view.hpp"
#include "platform/async/ops.hpp"
#include "platform/net/testing/in_memory_web_socket.hpp"
#include "platform/prefs/memory_preferences.hpp"
#include "platform/text/seeded_random.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

std::string snapshotDir() {
  const std::string dir = std::string(QUVO_BINARY_DIR) + "/snapshots/keyboard";
  std::filesystem::create_directories(dir);
  return dir;
}

void walk(Gtk::Widget &widget, const std::function<void(Gtk::Widget &)> &visit) {
  visit(widget);
  if (auto *container = dynamic_cast<Gtk::Container *>(&widget)) {
    for (Gtk::Widget *child : container->get_children()) {
      walk(*child, visit);
    }
  }
}

// What a person reads for the focused control: an entry's caption, a button's or an
// expander's label, else its accessible name.
std::string nameOf(Gtk::Widget &root, Gtk::Widget *focus) {
  if (focus == nullptr) {
    return "(nothing)";
  }
  if (auto *entry = dynamic_cast<Gtk::Entry *>(focus)) {
    std::string caption;
    walk(root, [&](Gtk::Widget &w) {
      auto *label = dynamic_cast<Gtk::Label *>(&w);
      if (label != nullptr && label->get_mnemonic_widget() == entry && caption.empty()) {
        caption = label->get_text();
      }
    });
    return caption.empty() ? "(unlabelled entry)" : caption;
  }
  if (auto *expander = dynamic_cast<Gtk::Expander *>(focus)) {
    if (auto *label = dynamic_cast<Gtk::Label *>(expander->get_label_widget())) {
      return label->get_text();
    }
  }
  if (auto *button = dynamic_cast<Gtk::Button *>(focus)) {
    if (!button->get_label().empty()) {
      return button->get_label();
    }
    if (auto *label = dynamic_cast<Gtk::Label *>(button->get_child())) {
      return label->get_text();
    }
  }
  return focus->get_accessible() ? focus->get_accessible()->get_name() : "(unnamed)";
}

class ShellKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUVO_REQUIRE_DISPLAY();
    workspace = std::make_unique<Workspace>(Workspace::Services{
        .preferences = prefs,
        .vault = vault,
        .connector = connector,
        .random = random,
        .wakeOnLan = wake,
        .timers = quvo::async::systemTimers(),
        .hostName = [] { return std::optional<std::string>("box"); },
        .systemLanguage = [] { return std::string("en_GB.UTF-8"); },
    });
    // Nothing listens there: the shell starts signed out.
    workspace->api().setBase("http://127.0.0.1:9");
    quvo::async::runUntilComplete(workspace->initialize());
  }
  void TearDown() override {
    view.reset();
    overlay.reset();
    window.reset();
    Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
    if (workspace) {
      workspace->dispose();
    }
  }

  void language(bool arabic) {
    Workspace::SettingsChange change;
    change.arabic = arabic;
    quvo::async::runUntilComplete(workspace->settings(change));
  }

  void open() {
    window = std::make_unique<Gtk::Window>();
    window->get_style_context()->add_class("quvo-window");
    window->set_decorated(false);
    overlay = std::make_unique<ui::WindowOverlay>();
    view = std::make_unique<WorkspaceView>(*workspace, SessionFactory{});
    overlay->setContent(*view);
    window->add(*overlay);
    window->set_default_size(1280, 720);
    window->move(0, 0);
    window->show_all();
    ASSERT_TRUE(testing::iterateUntil([&] {
      return view->homePage() != nullptr && view->get_allocated_width() > 1 && window->get_mapped();
    }));
    activate();
    testing::settle(100);
  }

  // No window manager hands out the focus on the test display, and other tests' windows come
  // and go on it: the window is told it is the active one (as a desktop does when the user
  // works in it) right before each key, and that the keyboard is in use, so the focus ring is
  // drawn.
  void activate() {
    GdkEvent *active = gdk_event_new(GDK_FOCUS_CHANGE);
    active->focus_change.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
    active->focus_change.send_event = TRUE;
    active->focus_change.in = TRUE;
    gtk_widget_send_focus_change(GTK_WIDGET(window->gobj()), active);
    gdk_event_free(active);
    gtk_window_set_focus_visible(window->gobj(), TRUE);
  }

  void key(guint keyval, guint state = 0) {
    GdkKeymap *keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    GdkKeymapKey *keys = nullptr;
    gint count = 0;
    guint16 code = 0;
    if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count) && count > 0) {
      code = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    activate();
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent *event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
      event->key.send_event = TRUE;
      event->key.time = GDK_CURRENT_TIME;
      event->key.keyval = keyval;
      event->key.state = state;
      event->key.hardware_keycode = code;
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    testing::settle(20);
  }
  void tab() { key(GDK_KEY_Tab); }
  void shiftTab() { key(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK); }
  void type(const std::string &text) {
    for (char c : text) {
      key(gdk_unicode_to_keyval(static_cast<guint32>(c)));
    }
  }

  std::string focused() { return nameOf(*window, window->get_focus()); }

  // Tabs once per expected name and names each control the focus lands on.
  std::vector<std::string> walkTabs(std::size_t count) {
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < count; ++i) {
      tab();
      seen.push_back(focused());
    }
    return seen;
  }

  // The window's widgets drawn into a picture (not read back from the display, where another
  // test's window may cover it).
  void shot(const std::string &name) {
    activate();
    testing::settle(120);
    // Any size change still pending is laid out before the picture is drawn.
    gtk_container_check_resize(GTK_CONTAINER(window->gobj()));
    const int width = window->get_allocated_width();
    const int height = window->get_allocated_height();
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t *cr = cairo_create(surface);
    gtk_widget_draw(GTK_WIDGET(window->gobj()), cr);
    cairo_destroy(cr);
    EXPECT_EQ(cairo_surface_write_to_png(surface, (snapshotDir() + "/" + name + ".png").c_str()),
              CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
  }

  quvo::prefs::MemoryPreferences prefs;
  testing::VaultMapChannel keyring;
  SecureVault vault{keyring};
  quvo::net::testing::FakeWebSocketConnector connector;
  quvo::text::SeededRandom random{7};
  WakeOnLan wake{quvo::async::systemTimers(), {"127.0.0.1", {9}},
                 []() -> std::unique_ptr<DatagramSocket> { throw WakeSocketError("none"); },
                 "/nonexistent"};
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<ui::WindowOverlay> overlay;
  std::unique_ptr<WorkspaceView> view;
};

TEST_F(ShellKeyboardTest, HomeOpensInTheSupportCodeAndTabsInReadingOrder) {
  for (bool arabic : {false, true}) {
    SCOPED_TRACE(arabic ? "ar" : "en");
    language(arabic);
    open();
    const AppLocalizations &t = l10nFor(arabic);
    auto say = [&](const Message &m) { return std::string(t(m)); };
    EXPECT_EQ(focused(), say(msg::kSupportCode));
    shot(std::string(arabic ? "ar" : "en") + "-home-first-field");

    const std::vector<std::string> forward = {say(msg::kYourNameOptional), say(msg::kContinue),
                                              say(msg::kSignInToStart), say(msg::kOtherWays)};
    EXPECT_EQ(walkTabs(forward.size()), forward);
    shiftTab();
    EXPECT_EQ(focused(), say(msg::kSignInToStart));
    shot(std::string(arabic ? "ar" : "en") + "-home-focus-ring");
    view.reset();
    overlay.reset();
    window.reset();
  }
}

TEST_F(ShellKeyboardTest, TextTypedAfterATabLandsInTheNextField) {
  open();
  type("123456789");
  tab();
  type("Ann");
  HomeForms &forms = view->homePage()->model().forms();
  EXPECT_EQ(forms.helpCode, "123456789");
  EXPECT_EQ(forms.helpName, "Ann");
  // A change of the workspace rebuilds the shell; the field keeps the focus and its text.
  language(false);
  workspace->notifyListeners();
  testing::settle(50);
  type(" Lee");
  EXPECT_EQ(forms.helpName, "Ann Lee");
}

TEST_F(ShellKeyboardTest, ALanguageSwitchShowsHomeInTheOtherLanguageAtOnce) {
  open();
  HomePage *home = view->homePage();
  auto shows = [&](const std::string &text) {
    bool found = false;
    walk(*home, [&](Gtk::Widget &w) {
      if (auto *label = dynamic_cast<Gtk::Label *>(&w); label != nullptr && label->get_text() == text) {
        found = true;
      }
    });
    return found;
  };
  // A failed check shows its message, which follows the language too.
  home->model().continueHelp();
  const std::string englishError(l10nFor(false)(msg::kEnterNineDigitCode));
  ASSERT_TRUE(testing::iterateUntil([&] { return shows(englishError); }));

  for (bool arabic : {true, false}) {
    SCOPED_TRACE(arabic ? "to ar" : "to en");
    language(arabic);
    const AppLocalizations &t = l10nFor(arabic);
    EXPECT_TRUE(testing::iterateUntil([&] {
      return shows(std::string(t(msg::kGetHelp))) && shows(std::string(t(msg::kSupportCode))) &&
             shows(std::string(t(msg::kEnterNineDigitCode))) && shows(std::string(t(msg::kOtherWays)));
    }));
    // The same page, not a new one.
    EXPECT_EQ(view->homePage(), home);
    EXPECT_FALSE(shows(std::string(l10nFor(!arabic)(msg::kGetHelp))));
    shot(std::string("home-switched-") + (arabic ? "ar" : "en"));
  }
}

TEST_F(ShellKeyboardTest, TheSignUpDialogOpensInTheNameAndTabsThroughItsControls) {
  for (bool arabic : {false, true}) {
    SCOPED_TRACE(arabic ? "ar" : "en");
    language(arabic);
    open();
    const AppLocalizations &t = l10nFor(arabic);
    auto say = [&](const Message &m) { return std::string(t(m)); };
    quvo::async::spawn(authDialog(*view, *workspace, true));
    ASSERT_TRUE(testing::iterateUntil([&] { return overlay->modalCount() == 1; }));
    testing::settle(100);
    EXPECT_EQ(focused(), say(msg::kAuthYourName));
    type("Ann");
    const std::vector<std::string> forward = {
        say(msg::kAuthEmail),      say(msg::kAuthPassword), say(msg::kAuthHaveTeamCode),
        say(msg::kAuthHaveAccount), say(msg::kAuthPrivacy),  say(msg::kAuthTerms),
        say(msg::kAuthCancel),     say(msg::kAuthCreateAccount)};
    EXPECT_EQ(walkTabs(forward.size()), forward);
    // Past the last control the focus comes round to the dialog's start, never behind it.
    tab();
    EXPECT_EQ(focused(), std::string(t(msg::kOtherLanguage)));
    shiftTab();
    EXPECT_EQ(focused(), say(msg::kAuthCreateAccount));
    shot(std::string(arabic ? "ar" : "en") + "-signup-focus");

    AuthView *auth = nullptr;
    walk(*overlay, [&](Gtk::Widget &w) {
      if (auto *a = dynamic_cast<AuthView *>(&w)) auth = a;
    });
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(auth->model().name(), "Ann");
    // Every control of the step fits in the dialog at the default window size: its fields
    // need no scrolling of their own.
    auto fitsWhole = [&] {
      bool fits = true;
      walk(*auth, [&](Gtk::Widget &w) {
        if (auto *scroller = dynamic_cast<Gtk::ScrolledWindow *>(&w)) {
          auto adjustment = scroller->get_vadjustment();
          fits = fits && adjustment->get_upper() <= adjustment->get_page_size() + 0.5;
        }
      });
      return fits;
    };
    EXPECT_TRUE(fitsWhole()) << "the sign-up step scrolls";
    // The e-mailed code's step opens in the code field; a failed check shows its whole text.
    auth->model().change(AuthStep::Verify);
    ASSERT_TRUE(testing::iterateUntil([&] { return focused() == say(msg::kAuthCodeFromEmail); }));
    auth->model().setCode("12");
    (void)auth->model().validate();
    testing::settle(150);
    EXPECT_TRUE(fitsWhole()) << "the verify step scrolls";
    shot(std::string(arabic ? "ar" : "en") + "-verify-error");
    quvo::async::runUntilComplete(auth->model().close());
    ASSERT_TRUE(testing::iterateUntil([&] { return overlay->modalCount() == 0; }));
    view.reset();
    overlay.reset();
    window.reset();
  }
}

// Closing the window while a session is live asks first; staying keeps the session, ending
// ends it (so the other side hears of it at once) and then closes the window.
TEST_F(ShellKeyboardTest, ClosingTheWindowDuringASessionAsksFirst) {
  open();
  auto session = std::make_shared<testing::FakeShellSession>(false);
  session->isConnected = true;
  view->model().onSession(session);
  testing::settle(100);
  const BackSheet sheet = view->model().backSheet();
  auto pressInDialog = [&](const std::string &label) {
    Gtk::Button *found = nullptr;
    walk(*overlay, [&](Gtk::Widget &w) {
      if (auto *b = dynamic_cast<Gtk::Button *>(&w); b && b->get_mapped() && b->get_label() == label) found = b;
    });
    ASSERT_NE(found, nullptr) << label;
    found->clicked();
  };

  window->close();
  ASSERT_TRUE(testing::iterateUntil([&] { return overlay->modalCount() == 1; }));
  EXPECT_TRUE(window->get_visible());
  pressInDialog(sheet.stay);
  ASSERT_TRUE(testing::iterateUntil([&] { return overlay->modalCount() == 0; }));
  testing::settle(50);
  EXPECT_EQ(session->ends, 0);
  EXPECT_TRUE(window->get_visible());

  window->close();
  ASSERT_TRUE(testing::iterateUntil([&] { return overlay->modalCount() == 1; }));
  pressInDialog(sheet.confirm);
  EXPECT_TRUE(testing::iterateUntil([&] { return session->ends == 1 && !window->get_visible(); }));
}

}  // namespace
}  // namespace quvo::app
