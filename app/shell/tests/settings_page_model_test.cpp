// The Settings page model: the rows each role sees, sign-out while busy, the appearance and
// language choices and what they store, the server dialog's refusals, the privacy and terms
// addresses, and the two-step dialog's sign-out.

#include <gtest/gtest.h>

#include "app/core/l10n.hpp"
#include "app/core/preference_keys.hpp"
#include "app/shell/pages/settings_page_model.hpp"
#include "app/shell/tests/pages_fixture.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Task;
using testing::PagesWorkspace;
using Door = SettingsPageModel::Door;

// These tests drive the page model, or the server dialog's model, over a fresh `PagesWorkspace`,
// run its coroutines to completion, and then compare the model with the workspace, the stored
// preferences or the requests the server counted. The model reaches the outside world through the
// callbacks in `Outside`, and it leaves out a row whose callback is unset. `allDoors` therefore
// fills in inert callbacks, so that a missing row can only come from the role or the options. A
// test that needs another outcome replaces single callbacks before it moves the struct into the
// model.
SettingsPageModel::Outside allDoors() {
  SettingsPageModel::Outside outside;
  outside.signOut = []() -> Task<void> { co_return; };
  outside.openAuthenticator = []() -> Task<bool> { co_return false; };
  outside.openYourData = [] {};
  outside.openAiConnect = [] {};
  outside.openAccessTokens = [] {};
  return outside;
}

// Keeps the rows' order and count but drops their titles, so one vector comparison covers which
// rows exist and where they stand in any language.
std::vector<Door> doorsOf(const SettingsPageModel &model) {
  std::vector<Door> out;
  for (const auto &row : model.doors()) {
    out.push_back(row.door);
  }
  return out;
}

// Only the role varies. The name and e-mail are the ones the account checks below expect.
json user(const char *role) {
  return json{{"id", "u1"}, {"name", "Dana"}, {"email", "dana@example.com"}, {"role", role},
              {"org", "w1"}};
}

TEST(SettingsPage, RowsFollowTheRoleAndTheSignInOptions) {
  const json withAuthenticator = {{"authenticator", true}};
  struct Case {
    const char *name;
    json profile;
    json options;
    std::vector<Door> doors;
    const char *role;
  };
  // The two-step row depends on the option being true: the viewer loses it when the key is absent,
  // the owner when it is false. The AI and token rows depend on the role, so the technician and
  // the owner have them and the viewer does not. A profile with a name but no id or role counts as
  // signed out and gets no rows, even with the option on.
  const Case cases[] = {
      {"signed out", json{{"name", "x"}}, withAuthenticator, {}, ""},
      {"viewer", user("viewer"), withAuthenticator, {Door::TwoStep, Door::YourData}, "Viewer"},
      {"viewer without the option", user("viewer"), json::object(), {Door::YourData}, "Viewer"},
      {"technician", user("technician"), withAuthenticator,
       {Door::TwoStep, Door::YourData, Door::AiConnect, Door::AccessTokens}, "Technician"},
      {"owner", user("owner"), json{{"authenticator", false}},
       {Door::YourData, Door::AiConnect, Door::AccessTokens}, "Owner"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PagesWorkspace ws(c.profile, c.options);
    SettingsPageModel model(*ws.workspace, allDoors());
    EXPECT_EQ(doorsOf(model), c.doors);
    const auto account = model.account();
    // Presence has to match the case before the account is dereferenced. A mismatch ends the whole
    // test, so the cases after it do not run.
    ASSERT_EQ(account.has_value(), std::string(c.role) != "");
    if (account) {
      EXPECT_EQ(account->name, "Dana");
      EXPECT_EQ(account->email, "dana@example.com");
      EXPECT_EQ(account->role, c.role);
      EXPECT_TRUE(account->signOutEnabled);
    }
  }
}

TEST(SettingsPage, DoorsWithoutTheirDialogAreLeftOut) {
  // An owner with the option on qualifies for all four rows, so the two that are missing here are
  // missing only because their callbacks were never set.
  PagesWorkspace ws(user("owner"), json{{"authenticator", true}});
  SettingsPageModel::Outside outside;
  outside.openAuthenticator = []() -> Task<bool> { co_return false; };
  outside.openAccessTokens = [] {};
  SettingsPageModel model(*ws.workspace, std::move(outside));
  EXPECT_EQ(doorsOf(model), (std::vector<Door>{Door::TwoStep, Door::AccessTokens}));
}

TEST(SettingsPage, SignOutIsDisabledWhileTheShellIsBusy) {
  PagesWorkspace ws;
  SettingsPageModel model(*ws.workspace, allDoors());
  // `run` waits on this completer, so the workspace stays busy until the test completes it.
  quvo::async::Completer<void> hold;
  // The lambdas take what they need as parameters because their closures are temporaries: a
  // suspended coroutine keeps its parameters in its frame, while captures would be gone. The
  // workspace passed by reference belongs to `ws`, which outlives the wait.
  quvo::async::spawn([](Workspace &w, quvo::async::Completer<void> hold) -> Task<void> {
    (void)co_await w.run([](quvo::async::Completer<void> hold) -> Task<void> { co_await hold; }(hold));
  }(*ws.workspace, hold));
  // No loop turn comes between `spawn` and this check, so it relies on the coroutine running up to
  // its wait at once.
  EXPECT_FALSE(model.account()->signOutEnabled);
  EXPECT_EQ(model.doors().size(), 3u);  // the other rows stay
  hold.complete();
  // Completing the wait need not finish the run inside that call, so the loop is turned until the
  // workspace is idle again.
  ASSERT_TRUE(quvo::async::runUntil([&] { return !ws.workspace->busy(); }));
  EXPECT_TRUE(model.account()->signOutEnabled);
}

TEST(SettingsPage, AppearanceAndLanguageAreStoredThroughTheWorkspace) {
  PagesWorkspace ws;
  SettingsPageModel model(*ws.workspace, allDoors());
  // Three choices share one stored flag: dark is true, light is false, and system is no stored
  // value at all. The last check therefore asks for an absent key, since false would mean light.
  quvo::async::runUntilComplete(model.chooseAppearance("dark"));
  EXPECT_EQ(model.appearance(), "dark");
  EXPECT_EQ(ws.prefs.getBool(prefkeys::kDark), std::optional<bool>(true));
  quvo::async::runUntilComplete(model.chooseAppearance("light"));
  EXPECT_EQ(ws.prefs.getBool(prefkeys::kDark), std::optional<bool>(false));
  quvo::async::runUntilComplete(model.chooseAppearance("system"));
  EXPECT_EQ(model.appearance(), "system");
  EXPECT_FALSE(ws.prefs.get(prefkeys::kDark).has_value());

  quvo::async::runUntilComplete(model.chooseLanguage(true));
  EXPECT_TRUE(model.arabic());
  EXPECT_EQ(ws.prefs.getBool(prefkeys::kArabic), std::optional<bool>(true));
  // The model was built while the language was still English, so an Arabic title shows that titles
  // follow the current language and are not fixed at construction.
  EXPECT_EQ(model.doors()[0].title, "بياناتك");
}

TEST(SettingsPage, PrivacyAndTermsFollowTheLanguage) {
  PagesWorkspace ws;
  std::vector<std::string> opened;
  std::vector<std::string> notices;
  bool opens = true;
  SettingsPageModel::Outside outside = allDoors();
  // `opens` is captured by reference, so the test can make later launches fail without building
  // another model.
  outside.launchUrl = [&](std::string url) -> Task<bool> {
    opened.push_back(url);
    co_return opens;
  };
  outside.notice = [&](std::string text) { notices.push_back(text); };
  SettingsPageModel model(*ws.workspace, std::move(outside));
  const std::string base = ws.server.base();
  EXPECT_EQ(model.pageUrl(SettingsPageModel::Legal::Privacy), base + "/en/privacy");
  EXPECT_EQ(model.pageUrl(SettingsPageModel::Legal::Terms), base + "/en/terms");
  quvo::async::runUntilComplete(model.chooseLanguage(true));
  // English pages live under `/en`, while Arabic ones have no language prefix.
  EXPECT_EQ(model.pageUrl(SettingsPageModel::Legal::Privacy), base + "/privacy");
  quvo::async::runUntilComplete(model.openPage(SettingsPageModel::Legal::Terms));
  EXPECT_EQ(opened, std::vector<std::string>{base + "/terms"});
  EXPECT_TRUE(notices.empty());
  // The launch fails only from here on, after the check that a successful one gives no notice.
  // Going back to English first makes the expected notice the English text.
  opens = false;
  quvo::async::runUntilComplete(model.chooseLanguage(false));
  quvo::async::runUntilComplete(model.openPage(SettingsPageModel::Legal::Privacy));
  EXPECT_EQ(notices, std::vector<std::string>{"The page couldn’t open. Try again."});
}

TEST(SettingsPage, TheServerDialogRefusesUnsafeAddressesAndKeepsTheText) {
  PagesWorkspace ws;
  const std::string refusal =
      "Use a secure HTTPS address, or localhost for development, without credentials or a query.";
  const std::string before = ws.workspace->api().base();
  // 8 + 240 + 8 gives 256 characters. The address is HTTPS with no credentials, query or fragment,
  // so its length is what gets it refused.
  const std::string tooLong = "https://" + std::string(240, 'a') + ".example";
  // In order: plain HTTP to a host other than localhost, a query, a fragment, credentials, another
  // scheme, text that is no URL, and excessive length. All of them get the same message.
  for (const std::string &address :
       {std::string("http://example.com"), std::string("https://example.com/?a=1"),
        std::string("https://example.com/#top"), std::string("https://user:pw@example.com"),
        std::string("ftp://example.com"), std::string("not an address"), tooLong}) {
    SCOPED_TRACE(address);
    // A new dialog for each address starts from the current server's address, so no text or error
    // carries over from the case before.
    ServerDialogModel dialog(*ws.workspace);
    EXPECT_EQ(dialog.text(), before);
    dialog.setText(address);
    EXPECT_FALSE(quvo::async::runUntilComplete(dialog.save()));
    EXPECT_EQ(dialog.error(), refusal);
    // The refused text stays in the field to be corrected, and the refusal touches neither the
    // server address nor the signed-in user.
    EXPECT_EQ(dialog.text(), address);
    EXPECT_EQ(ws.workspace->api().base(), before);
    EXPECT_TRUE(ws.workspace->user().is_object());
  }

  // Arabic gets the refusal in Arabic.
  quvo::async::runUntilComplete(ws.workspace->settings(Workspace::SettingsChange{.arabic = true}));
  ServerDialogModel arabic(*ws.workspace);
  arabic.setText("http://example.com");
  EXPECT_FALSE(quvo::async::runUntilComplete(arabic.save()));
  EXPECT_TRUE(hasArabicLetters(*arabic.error()));

  // A valid address, even the current one, signs out and is stored without trailing slashes.
  ServerDialogModel dialog(*ws.workspace);
  // The slashes are followed by a space, so the blanks have to be trimmed before the slashes are,
  // or the stored address would differ from `before`.
  dialog.setText(" " + before + "// ");
  EXPECT_TRUE(quvo::async::runUntilComplete(dialog.save()));
  EXPECT_FALSE(dialog.error());
  EXPECT_EQ(ws.workspace->api().base(), before);
  EXPECT_TRUE(ws.workspace->user().is_null());
}

TEST(SettingsPage, ChangingTwoStepSignsOutWithoutTellingTheServer) {
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed);
    PagesWorkspace ws(user("owner"), json{{"authenticator", true}});
    SettingsPageModel::Outside outside = allDoors();
    // The dialog's result tells the model whether two-step was changed. Both answers are tried,
    // since closing the dialog without a change must keep the user signed in.
    outside.openAuthenticator = [changed]() -> Task<bool> { co_return changed; };
    SettingsPageModel model(*ws.workspace, std::move(outside));
    quvo::async::runUntilComplete(model.configureAuthenticator());
    EXPECT_EQ(ws.workspace->user().is_null(), changed);
    // Zero in both rounds: after a change the session is dropped on this side alone, with no
    // logout request.
    EXPECT_EQ(ws.server.count("/api/auth/logout"), 0);
  }
}

}  // namespace
}  // namespace quvo::app
