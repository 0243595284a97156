// Two-step set-up, the shared step-up confirmation, `withRecentSignIn` and onboarding, each
// against a real `Workspace` and a scripted server.

#include <gtest/gtest.h>

#include "app/account/authenticator_view_model.hpp"
#include "app/account/onboarding_view_model.hpp"
#include "app/account/step_up_dialog_model.hpp"
#include "app/account/tests/account_fixture.hpp"
#include "app/account/with_recent_sign_in.hpp"
#include "app/core/api_exception.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::runUntil;
using quvo::async::runUntilComplete;
using quvo::async::Task;
using testing::Answer;
using testing::SeenRequest;

using AccountModelTest = testing::AccountFixture;

// The space in the issuer becomes %20 and the @ in the account %40, while the colon between them
// stays as it is.
TEST(OtpauthAddress, NamesTheIssuerAndTheAccount) {
  EXPECT_EQ(otpauthAddress("ann@example.com", "JBFHX9CSUMMI2IFV"),
            "otpauth://totp/Quvo%20Remote:ann%40example.com?secret=JBFHX9CSUMMI2IFV&issuer=Quvo%20Remote"
            "&algorithm=SHA1&digits=6&period=30");
}

// Walks one model from off to on, then a second one from on to off. Both use the same workspace
// and differ in what /api/auth/mfa answers when they load.
TEST_F(AccountModelTest, AuthenticatorSetUpShowsTheCodesReceivedAndTurnsOff) {
  make();
  signInNow(person("owner"));
  answer("/api/auth/mfa", 200, json{{"enabled", false}});
  answer("/api/auth/mfa/start", 200, json{{"setupId", "su1"}, {"setupKey", "JBFHX9CSUMMI2IFV"}});
  // Three codes are returned so that the notice further down must count what it received: it says
  // "these 3 codes".
  answer("/api/auth/mfa/enroll", 200,
         json{{"recoveryCodes", {"aaaaaaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbbbbbb", "cccccccccccccccccccccccc"}}});
  std::vector<bool> results;
  AuthenticatorViewModel m(*workspace, [&](bool r) { results.push_back(r); });
  EXPECT_EQ(m.content(), AuthenticatorViewModel::Content::Loading);
  runUntilComplete(m.load());
  EXPECT_EQ(m.content(), AuthenticatorViewModel::Content::Off);
  EXPECT_EQ(m.primary(), AuthenticatorViewModel::Primary::SetUp);
  runUntilComplete(m.pressPrimary());
  ASSERT_EQ(m.content(), AuthenticatorViewModel::Content::Setup);
  EXPECT_EQ(m.setupAddress(),
            "otpauth://totp/Quvo%20Remote:ann%40example.com?secret=JBFHX9CSUMMI2IFV&issuer=Quvo%20Remote"
            "&algorithm=SHA1&digits=6&period=30");
  EXPECT_EQ(m.codeLabel(), "The 6-digit code");
  m.setCode("0123456789abcdef01234567");
  EXPECT_FALSE(m.primaryEnabled());  // only six digits while off
  // Six Arabic-Indic digits count as a valid code and are sent as the ASCII digits "123456".
  m.setCode("١٢٣٤٥٦");
  EXPECT_TRUE(m.primaryEnabled());
  runUntilComplete(m.pressPrimary());
  EXPECT_EQ(bodies("/api/auth/mfa/enroll").at(0), (json{{"setupId", "su1"}, {"code", "123456"}}));
  ASSERT_EQ(m.content(), AuthenticatorViewModel::Content::RecoveryCodes);
  EXPECT_EQ(m.recoveryNotice(),
            "Save these 3 codes somewhere safe. If you lose your phone, each one gets you in once. You won’t "
            "see them again.");
  EXPECT_FALSE(m.mayCloseFromOutside());
  // While the recovery codes are on screen, closing without a result does nothing, so `results`
  // stays empty until the primary button confirms that they were saved.
  m.closeWithoutResult();
  EXPECT_TRUE(results.empty());
  runUntilComplete(m.pressPrimary());
  EXPECT_EQ(results, std::vector<bool>{true});

  answer("/api/auth/mfa", 200, json{{"enabled", true}});
  answer("/api/auth/mfa/disable", 200, json::object());
  std::vector<bool> offResults;
  AuthenticatorViewModel off(*workspace, [&](bool r) { offResults.push_back(r); });
  runUntilComplete(off.load());
  EXPECT_EQ(off.content(), AuthenticatorViewModel::Content::On);
  EXPECT_EQ(off.codeLabel(), "Code or recovery code");
  // The same 24 characters that were refused during set-up are accepted here, since a recovery
  // code may be used to turn two-step sign-in off.
  off.setCode("0123456789abcdef01234567");
  EXPECT_TRUE(off.primaryEnabled());
  runUntilComplete(off.pressPrimary());
  EXPECT_EQ(offResults, std::vector<bool>{true});
}

TEST_F(AccountModelTest, ForcedEnrolmentSignsInWhenTheCodesAreSaved) {
  make();
  // This answer brings an enrolment token but no user, so the model works before anyone is signed
  // in.
  runUntilComplete(workspace->acceptAuthentication(json{{"enrollmentRequired", true}, {"enrollmentToken", "en"}}));
  answer("/api/auth/mfa", 200, json{{"enabled", false}});
  answer("/api/auth/mfa/start", 200, json{{"setupId", "s"}, {"setupKey", "KEY"}});
  profile = person("owner");
  // Unlike the ordinary set-up, this reply also carries a token and a user, which complete the
  // sign-in.
  answer("/api/auth/mfa/enroll", 200, json{{"recoveryCodes", {"a"}}, {"token", "tok-9"}, {"user", profile}});
  AuthenticatorViewModel m(*workspace, [](bool) {});
  runUntilComplete(m.load());
  EXPECT_EQ(m.offText(), "Your team requires two-step sign-in. Set it up to finish signing in.");
  runUntilComplete(m.start());
  // No user means no email, so the account part of the address falls back to the product name. The
  // 33 characters compared end right after it.
  EXPECT_EQ(m.setupAddress().substr(0, 33), "otpauth://totp/Quvo%20Remote:Quvo");
  m.setCode("123456");
  runUntilComplete(m.enable());
  runUntilComplete(m.savedCodes());
  EXPECT_EQ(workspace->api().token(), "tok-9");
  EXPECT_FALSE(workspace->user().is_null());
}

// Two requests refused together share one "Confirm it is you" dialog; each is sent again once.
TEST_F(AccountModelTest, StepUpRefusalsShareOneDialogAndRetryOnce) {
  make();
  signInNow(person("owner"));
  std::map<std::string, int> calls;
  for (const char *path : {"/api/x", "/api/y"}) {
    answers[path] = [&calls, path](const SeenRequest &) {
      // The first call to each path is refused and later ones succeed, so a final count of 2 means
      // one refusal and one repeat.
      if (++calls[path] == 1) {
        return Answer{403, json{{"error", "Confirm it is you before changing security settings."},
                                {"code", "step_up_required"}}};
      }
      return Answer{200, json{{"path", path}}};
    };
  }
  answer("/api/auth/step-up/start", 200, json{{"method", "email"}, {"challengeId", "k"}, {"challengeSecret", "z"}});
  answer("/api/auth/step-up/verify", 200, json::object());
  std::vector<std::unique_ptr<StepUpDialogModel>> dialogs;
  // Stands in for the dialog's widgets. The models stay in `dialogs` after closing, so the close
  // callback does not destroy the model that is calling it, and their number shows how many
  // dialogs were opened.
  workspace->api().setOnStepUp([&]() -> Task<bool> {
    quvo::async::Completer<bool> done;
    dialogs.push_back(std::make_unique<StepUpDialogModel>(*workspace, [done](bool r) mutable { done.complete(r); }));
    quvo::async::spawn(dialogs.back()->open());
    co_return co_await done;
  });
  std::optional<json> a, b;
  // Both requests are spawned before the loop is waited on, so the second is already under way
  // when the dialog is answered. The lambdas take parameters because captures would not outlive
  // the statement.
  quvo::async::spawn([](Workspace &w, std::optional<json> &out) -> Task<void> {
    out = co_await w.api().request("POST", "/api/x", json::object());
  }(*workspace, a));
  quvo::async::spawn([](Workspace &w, std::optional<json> &out) -> Task<void> {
    out = co_await w.api().request("POST", "/api/y", json::object());
  }(*workspace, b));
  // verify() returns without sending anything until the challenge has arrived, so that is waited
  // for first.
  ASSERT_TRUE(runUntil([&] { return !dialogs.empty() && dialogs[0]->hasChallenge(); }));
  EXPECT_EQ(dialogs[0]->text(), "This change needs extra proof. We sent a code to your email.");
  EXPECT_EQ(dialogs[0]->codeMaxLength(), 6);
  dialogs[0]->setCode("٤٥٦٧٨٩");
  runUntilComplete(dialogs[0]->verify());
  ASSERT_TRUE(runUntil([&] { return a && b; }));
  EXPECT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(calls["/api/x"], 2);
  EXPECT_EQ(calls["/api/y"], 2);
  // The typed Arabic-Indic digits arrive as "456789", together with the id and secret from the
  // start reply.
  EXPECT_EQ(bodies("/api/auth/step-up/verify").at(0),
            (json{{"code", "456789"}, {"challengeId", "k"}, {"challengeSecret", "z"}}));
}

// The start reply has no challenge id, so the body holds the code alone. The refused code leaves
// the dialog open with the server's message, and only cancel() then reports a result, false.
TEST_F(AccountModelTest, StepUpWithAnAuthenticatorSendsOnlyTheCode) {
  make();
  signInNow(person("owner"));
  answer("/api/auth/step-up/start", 200, json{{"method", "authenticator"}});
  answer("/api/auth/step-up/verify", 400,
         json{{"error", "The authenticator or recovery code is invalid, expired or already used."}});
  std::vector<bool> results;
  StepUpDialogModel m(*workspace, [&](bool r) { results.push_back(r); });
  runUntilComplete(m.open());
  // An authenticator challenge leaves room for a 24-character recovery code, where a mailed code
  // gets 6.
  EXPECT_EQ(m.codeMaxLength(), 24);
  EXPECT_FALSE(m.confirmEnabled());
  m.setCode("123456");
  runUntilComplete(m.verify());
  EXPECT_EQ(bodies("/api/auth/step-up/verify").at(0), (json{{"code", "123456"}}));
  EXPECT_EQ(m.error(), "The authenticator or recovery code is invalid, expired or already used.");
  EXPECT_TRUE(results.empty());
  m.cancel();
  EXPECT_EQ(results, std::vector<bool>{false});
}

// Counts how often the sign-in dialog was asked for and how often the protected request reached
// the server; the tests compare both numbers.
class RecentSignInTest : public testing::AccountFixture {
 protected:
  // `shown` is the answer to whether the screen is still there, and `signInAgain` decides whether
  // the dialog ends in a new sign-in or is just closed.
  Task<json> run(bool shown, bool signInAgain) {
    co_return co_await withRecentSignIn<json>(
        *workspace, [shown] { return shown; },
        [this, signInAgain]() -> Task<void> {
          ++dialogs;
          if (signInAgain) {
            co_await workspace->acceptAuthentication(signedIn(profile, "tok-new"));
          }
        },
        [this]() -> Task<json> { co_return co_await workspace->api().request("POST", "/api/tokens", json::object()); });
  }
  // The error code is the same for each text, so cases that differ only in text show that the code
  // alone does not open the dialog.
  void refuseThenAllow(const std::string &text) {
    answers["/api/tokens"] = [this, text](const SeenRequest &) {
      if (++writes == 1) {
        return Answer{403, json{{"error", text}, {"code", "recent_sign_in_required"}}};
      }
      return Answer{200, json{{"token", "t"}}};
    };
  }
  int dialogs = 0;
  int writes = 0;
};

// The first write is refused, the dialog signs in with a new token, and the second write succeeds:
// one dialog, two writes.
TEST_F(RecentSignInTest, ResendsExactlyOnceAfterANewSignIn) {
  make();
  signInNow(person("owner"));
  refuseThenAllow("Sign in again before changing security settings.");
  const json result = runUntilComplete(run(true, true));
  EXPECT_EQ(result["token"], "t");
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(writes, 2);
}

// In each case the request is sent once and the caller gets the server's first refusal unchanged,
// even where a dialog was opened and closed in between.
TEST_F(RecentSignInTest, OtherwiseTheFirstFailurePassesOn) {
  struct Case {
    const char *name;
    std::string text;
    bool shown;
    bool signInAgain;
    int dialogs;
  };
  const std::vector<Case> cases = {
      {"closed without a new sign-in", "Sign in again before changing security settings.", true, false, 1},
      {"another failure", "Viewers cannot create access tokens.", true, true, 0},
      {"screen gone", "Sign in again before changing security settings.", false, true, 0},
  };
  make();
  signInNow(person("owner"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Both counters start again for each case; the handler refuses only while `writes` goes from 0
    // to 1.
    dialogs = 0;
    writes = 0;
    refuseThenAllow(c.text);
    try {
      runUntilComplete(run(c.shown, c.signInAgain));
      // Reached only if the call returned normally, which would mean that the refusal was
      // swallowed.
      ADD_FAILURE() << "no failure";
    } catch (const ApiException &e) {
      EXPECT_EQ(e.message(), c.text);
    }
    EXPECT_EQ(dialogs, c.dialogs);
    EXPECT_EQ(writes, 1);
  }
}

// Checks which fields each role sees and the exact body sent. The team name is set in each case,
// but only the owner's body contains "workspace"; "deviceId" is present only where this computer
// is registered.
TEST_F(AccountModelTest, OnboardingBodiesForOwnerMemberAndUnregisteredComputer) {
  struct Case {
    const char *name;
    std::string role;
    std::optional<std::string> host;
    bool team, device;
    json body;
  };
  const std::vector<Case> cases = {
      // First, while this computer has never been registered.
      {"viewer without a device", "viewer", "localhost", false, false,
       json{{"name", "Ann Lee"}, {"deviceName", "Linux computer"}, {"purpose", "both"}, {"locale", "en"}}},
      {"owner", "owner", "ann-desk", true, true,
       json{{"name", "Ann Lee"}, {"workspace", "Lee Co"}, {"deviceName", "ann-desk"}, {"deviceId", "dev-1"},
            {"purpose", "both"}, {"locale", "en"}}},
      {"member", "technician", "ann-desk", false, true,
       json{{"name", "Ann Lee"}, {"deviceName", "ann-desk"}, {"deviceId", "dev-1"}, {"purpose", "both"},
            {"locale", "en"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hostName = c.host;
    // The old workspace is destroyed before make() builds the next, so two never share the
    // services at once.
    workspace.reset();
    make();
    signInNow(person(c.role));
    json done = person(c.role);
    done["onboarding_complete"] = 1;
    answer("/api/onboarding", 200, json{{"user", done}, {"workspace", {{"name", "Lee Co"}}}});
    OnboardingViewModel m(*workspace);
    EXPECT_EQ(m.teamShown(), c.team);
    EXPECT_EQ(m.deviceShown(), c.device);
    EXPECT_EQ(m.name(), "Ann");
    // Three spaces trim to nothing, so the name is refused as empty.
    m.setName("   ");
    runUntilComplete(m.finish());
    EXPECT_EQ(m.nameError(), "This can’t be empty.");
    // The server keeps the requests of earlier cases, so the count is compared with this starting
    // value and the newest body is the one checked.
    const auto before = bodies("/api/onboarding").size();
    // The outer spaces are trimmed before sending, which gives "Ann Lee".
    m.setName("  Ann Lee ");
    m.setTeam("Lee Co");
    runUntilComplete(m.finish());
    const auto sent = bodies("/api/onboarding");
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), c.body);
    EXPECT_FALSE(workspace->needsOnboarding());
    EXPECT_EQ(workspace->workspaceName(), "Lee Co");
    // /api/me now answers with the onboarded user until the next signInNow() replaces the profile.
    profile = done;
  }
}

TEST_F(AccountModelTest, OnboardingFailureKeepsTheFormAndShowsTheError) {
  make();
  signInNow(person("owner"));
  answer("/api/onboarding", 400, json{{"error", "Please check the highlighted information."}});
  OnboardingViewModel m(*workspace);
  // The field is filled from teamName(), which gives "Ann" here although the workspace is called
  // "Ann's workspace".
  EXPECT_EQ(m.team(), "Ann");
  runUntilComplete(m.finish());
  EXPECT_EQ(m.error(), "Please check the highlighted information.");
  // The busy flag is cleared after a failure too, so the button reads "Start" again and the form
  // can be sent once more.
  EXPECT_FALSE(m.busy());
  EXPECT_TRUE(workspace->needsOnboarding());
  EXPECT_EQ(m.startLabel(), "Start");
}

}  // namespace
}  // namespace quvo::app
