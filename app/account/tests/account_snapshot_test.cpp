// The account dialogs drawn over a real workspace and a scripted server: every step of the
// sign-in dialog, the two-step set-up (its QR code read back from the picture with zbarimg),
// the identity confirmation and onboarding, in English and Arabic, as PNG files under
// snapshots/account of the build folder.

#include <glib.h>

#include <gtest/gtest.h>
#include <gdkmm/pixbuf.h>

#include "app/account/auth_view.hpp"
#include "app/account/authenticator_view.hpp"
#include "app/account/onboarding_view.hpp"
#include "app/account/step_up_dialog.hpp"
#include "app/account/tests/account_fixture.hpp"
#include "app/account/tests/gui_helpers.hpp"
#include "app/core/ui/tests/gui_env.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Task;

// Each test draws into one offscreen window that holds the overlay, which in turn holds a plain
// box. Dialogs are opened from the box and searched for in the overlay, so the box has to be
// inside the overlay before a test starts.
class AccountSnapshotTest : public testing::AccountFixture {
 protected:
  void SetUp() override {
    QUVO_REQUIRE_DISPLAY();
    make();
    // The scripted reply has to be in place before the options are loaded, since the sign-in
    // dialog is later drawn from what the workspace holds.
    answer("/api/auth/options", 200, json{{"providers", {"apple", "google", "okta"}}, {"authenticator", true}});
    quvo::async::runUntilComplete(workspace->loadAuthOptions());
    // Widgets only once GTK is up.
    window = std::make_unique<Gtk::OffscreenWindow>();
    overlayHolder = std::make_unique<ui::WindowOverlay>();
    placeHolder = std::make_unique<Gtk::Box>();
    window->set_size_request(900, 760);
    overlayHolder->setContent(*placeHolder);
    window->add(*overlayHolder);
    window->show_all();
  }
  // The default text direction belongs to the whole process, so it is put back here even when an
  // assertion ends a test in the middle of its Arabic pass. The window is checked because it is
  // null if the set-up stopped early. The overlay is detached first, then the widgets go from the
  // innermost to the outermost.
  void TearDown() override {
    Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
    if (window) {
      window->remove();
    }
    placeHolder.reset();
    overlayHolder.reset();
    window.reset();
  }

  // Two switches have to agree: the workspace setting picks the texts, and the GTK default
  // direction picks the layout. Call it before building a view, so that the view is created with
  // both already in place.
  void language(bool arabic) {
    quvo::async::runUntilComplete(workspace->settings(Workspace::SettingsChange{.arabic = arabic}));
    Gtk::Widget::set_default_direction(arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
  }
  std::string shot(const std::string &name) {
    // Settling comes first so that pending layout and drawing are done before the picture is
    // taken. The result is the path of the PNG, which other checks read back from disk.
    testing::settle(120);
    return testing::saveSnapshot(*window, name);
  }

  std::unique_ptr<Gtk::OffscreenWindow> window;
  std::unique_ptr<ui::WindowOverlay> overlayHolder;
  std::unique_ptr<Gtk::Box> placeHolder;
  ui::WindowOverlay &overlay() { return *overlayHolder; }
  Gtk::Box &place() { return *placeHolder; }
};

// Gives back the text that zbarimg reads from the picture. If the program can't be started the
// result is empty, so a comparison with an expected address fails instead of passing unnoticed.
std::string zbar(const std::string &png) {
  gchar *out = nullptr;
  gint status = 0;
  // With --raw the tool prints only the decoded data, without the symbol type in front. It ends
  // the data with a newline, which is why line ends are trimmed below.
  const std::string command = "zbarimg --quiet --raw " + png;
  if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr)) {
    return {};
  }
  std::string text = out ? out : "";
  // GLib hands over the output buffer to the caller, so it is freed here, after its text has been
  // copied.
  g_free(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST_F(AccountSnapshotTest, EverySignInStep) {
  answer("/api/auth/oauth/start", 200,
         json{{"authorizationUrl", server.base() + "/api/auth/oauth/continue/x"}, {"pairingCode", "4821 7730"},
              {"pollId", "p"}, {"pollSecret", "s"}});
  // The poll keeps answering that sign-in is pending, so the browser step is still waiting when
  // its picture is taken.
  answer("/api/auth/oauth/poll", 200, json{{"pending", true}});
  answer("/api/auth/oauth/cancel", 200, json::object());
  struct Step {
    const char *name;
    AuthStep step;
  };
  // These steps are set directly on the model. The browser step is not in the table because it is
  // reached through a started provider sign-in further down.
  const Step steps[] = {{"login", AuthStep::Login},   {"signup", AuthStep::Signup},
                        {"verify", AuthStep::Verify}, {"authenticator", AuthStep::Authenticator},
                        {"forgot", AuthStep::Forgot}, {"reset", AuthStep::Reset}};
  for (bool arabic : {false, true}) {
    language(arabic);
    // Spawned rather than run to completion: the dialog's task waits for the dialog to end, and
    // the test has to work with it while it is open.
    quvo::async::spawn(authDialog(place(), *workspace, false));
    AuthView *view = nullptr;
    ASSERT_TRUE(testing::iterateUntil([&] { return (view = testing::findWidget<AuthView>(overlay())) != nullptr; }));
    view->model().setEmail("ann@example.com");
    for (const Step &s : steps) {
      SCOPED_TRACE(s.name);
      view->model().change(s.step);
      // The step was changed from outside the view, so the view is rebuilt to show it before the
      // shot.
      view->rebuild();
      shot(std::string(arabic ? "ar" : "en") + "-auth-" + s.name);
    }
    // Failed validation shows its messages under the fields.
    view->model().change(AuthStep::Signup);
    // The inputs chosen to fail are an address with no dot after the @ and a password of five
    // characters.
    view->model().setEmail("ann@example");
    view->model().setPassword("short");
    (void)view->model().validate();
    shot(std::string(arabic ? "ar" : "en") + "-auth-signup-invalid");
    view->model().change(AuthStep::Login);
    quvo::async::runUntilComplete(view->model().social("google"));
    ASSERT_EQ(view->model().step(), AuthStep::Browser);
    shot(std::string(arabic ? "ar" : "en") + "-auth-browser");
    quvo::async::runUntilComplete(view->model().close());
    // The old dialog must be gone before the next language starts, or the widget search could find
    // the previous view again.
    ASSERT_TRUE(testing::iterateUntil([&] { return overlay().modalCount() == 0; }));
  }
}

TEST_F(AccountSnapshotTest, TwoStepSetUpQrReadsBackAsTheSetUpAddress) {
  signInNow(person("owner"));
  answer("/api/auth/mfa", 200, json{{"enabled", false}});
  answer("/api/auth/mfa/start", 200, json{{"setupId", "s1"}, {"setupKey", "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI"}});
  // Eight codes of 24 hexadecimal digits each, so that the picture shows a full list at its real
  // width.
  answer("/api/auth/mfa/enroll", 200,
         json{{"recoveryCodes", {"0a1b2c3d4e5f60718293a4b5", "ffeeddccbbaa998877665544", "00112233445566778899aabb",
                                 "1234567890abcdef12345678", "abcdefabcdefabcdefabcdef", "0f0f0f0f0f0f0f0f0f0f0f0f",
                                 "a1a1a1a1a1a1a1a1a1a1a1a1", "9e9e9e9e9e9e9e9e9e9e9e9e"}}});
  answer("/api/auth/step-up/start", 200, json{{"method", "email"}, {"challengeId", "c"}, {"challengeSecret", "s"}});
  for (bool arabic : {false, true}) {
    language(arabic);
    const std::string prefix = arabic ? "ar" : "en";
    // The lambda captures nothing and takes references as parameters. The closure is a temporary
    // that dies at the end of this statement, while the coroutine goes on running, so captured
    // values would dangle.
    quvo::async::spawn([](Gtk::Widget &place, Workspace &w) -> Task<void> {
      (void)co_await authenticatorDialog(place, w);
    }(place(), *workspace));
    AuthenticatorView *view = nullptr;
    // Finding the view is not enough: the wait also covers the reply about the current state,
    // without which the "off" picture could be taken too early.
    ASSERT_TRUE(testing::iterateUntil(
        [&] { return (view = testing::findWidget<AuthenticatorView>(overlay())) && view->model().loaded(); }));
    shot(prefix + "-two-step-off");
    quvo::async::runUntilComplete(view->model().start());
    const std::string png = shot(prefix + "-two-step-setup");
    // The secret is the scripted setup key. The space in the issuer must arrive as %20 and the @
    // of the account as %40. Reading it from the saved picture also proves that the code can be
    // scanned in both layouts.
    EXPECT_EQ(zbar(png), "otpauth://totp/Quvo%20Remote:ann%40example.com?secret=JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI"
                         "&issuer=Quvo%20Remote&algorithm=SHA1&digits=6&period=30");
    view->codeEntry().set_text("123456");
    // Tests the pointer before the click below uses it, and shows that six digits are enough to
    // enable the button.
    ASSERT_TRUE(view->primaryButton() && view->primaryButton()->get_sensitive());
    view->primaryButton()->clicked();
    ASSERT_TRUE(testing::iterateUntil(
        [&] { return view->model().content() == AuthenticatorViewModel::Content::RecoveryCodes; }));
    shot(prefix + "-two-step-recovery-codes");
    quvo::async::runUntilComplete(view->model().savedCodes());
    ASSERT_TRUE(testing::iterateUntil([&] { return overlay().modalCount() == 0; }));

    quvo::async::spawn([](Gtk::Widget &place, Workspace &w) -> Task<void> {
      (void)co_await confirmItIsYou(place, w);
    }(place(), *workspace));
    StepUpDialog *stepUp = nullptr;
    // Waits for the challenge as well as for the dialog, so the picture shows the state after the
    // server's reply.
    ASSERT_TRUE(testing::iterateUntil(
        [&] { return (stepUp = testing::findWidget<StepUpDialog>(overlay())) && stepUp->model().hasChallenge(); }));
    shot(prefix + "-step-up");
    stepUp->model().cancel();
    ASSERT_TRUE(testing::iterateUntil([&] { return overlay().modalCount() == 0; }));
  }
}

// Onboarding in both languages: the heading, the fields and both buttons are drawn inside the
// window in the reading direction; an empty name shows its message under the field and
// nothing else changes.
TEST_F(AccountSnapshotTest, Onboarding) {
  signInNow(person("owner"));
  struct Language {
    bool arabic;
    const char *heading;
    const char *name;
    const char *start;
    const char *signOut;
    const char *empty;
  };
  const Language languages[] = {
      {false, "You’re almost ready", "Your name", "Start", "Sign out", "This can’t be empty."},
      {true, "أوشكت على الانتهاء", "اسمك", "ابدأ", "تسجيل الخروج", "لا يمكن أن يكون هذا فارغًا."},
  };
  for (const Language &l : languages) {
    SCOPED_TRACE(l.arabic ? "Arabic" : "English");
    language(l.arabic);
    // Built inside the loop, after the language is set, so each pass gets a new view in the right
    // direction.
    OnboardingView view(*workspace);
    place().pack_start(view, true, true);
    view.show_all();
    shot(std::string(l.arabic ? "ar" : "en") + "-onboarding");
    EXPECT_EQ(view.get_direction(), l.arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
    for (const char *text : {l.heading, l.name, l.start, l.signOut}) {
      EXPECT_TRUE(testing::shows(view, text)) << text;
    }
    // The message must not be there before the user has tried to finish, otherwise the later check
    // for it would prove nothing.
    EXPECT_FALSE(testing::shows(view, l.empty));
    Gtk::Button *start = testing::buttonLabelled(view, l.start);
    ASSERT_TRUE(start);
    EXPECT_TRUE(testing::inside(*start, *window));
    EXPECT_TRUE(testing::inside(view.nameEntry(), *window));
    EXPECT_TRUE(start->get_sensitive());

    // A single space rather than an empty string: a name made only of blanks has to count as
    // empty.
    view.nameEntry().set_text(" ");
    quvo::async::runUntilComplete(view.model().finish());
    const std::string png = shot(std::string(l.arabic ? "ar" : "en") + "-onboarding-invalid");
    EXPECT_TRUE(testing::shows(view, l.empty));
    start = testing::buttonLabelled(view, l.start);  // the form may have been rebuilt
    ASSERT_TRUE(start);
    EXPECT_TRUE(testing::inside(*start, *window));
    // Comparing the sizes ties the file to the window, so the checks that a widget lies inside the
    // window also hold for the picture.
    auto picture = Gdk::Pixbuf::create_from_file(png);
    EXPECT_EQ(picture->get_width(), window->get_allocated_width());
    EXPECT_EQ(picture->get_height(), window->get_allocated_height());
    // Empties the box before the view goes out of scope, ready for the next language.
    place().remove(view);
  }
}

}  // namespace
}  // namespace quvo::app
