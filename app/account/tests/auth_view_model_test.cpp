// The sign-in dialog's model against a real `Workspace` and a scripted server, with the
// dialog's timers on a fake clock: steps, validation, the resend countdown, provider pairing,
// cancel and the forced two-step enrolment.

#include <gtest/gtest.h>

#include "app/account/auth_view_model.hpp"
#include "app/account/tests/account_fixture.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::async::runUntilComplete;
using quvo::async::Task;
using testing::Answer;
using testing::SeenRequest;

// Runs the model with hooks that only record what it asks for, so a test can check browser
// launches, enrolment dialogs and closes without a window. `timers` is declared before `model`, so
// the model is destroyed first and never outlives the clock it was given.
class AuthModelTest : public testing::AccountFixture {
 protected:
  // Makes the workspace only when the test has not done so. Tests that load sign-in options or
  // need the server's address beforehand call `make()` themselves and keep that workspace.
  AuthViewModel &open(bool registering = false) {
    if (!workspace) {
      make();
    }
    AuthViewModel::Outside outside;
    // `browserWorks` is read when the hook runs, so a test can let one launch fail and the next
    // succeed on the same model. The address is recorded in both cases.
    outside.launchUrl = [this](std::string url) -> Task<bool> {
      launched.push_back(url);
      co_return browserWorks;
    };
    // Completes at once without enrolling anything, which is the same to the model as a person
    // leaving the enrolment dialog unfinished.
    outside.showAuthenticator = [this]() -> Task<void> {
      ++authenticatorShown;
      co_return;
    };
    // A counter rather than a flag, so a second close would show up as 2.
    outside.close = [this] { ++closed; };
    model = std::make_unique<AuthViewModel>(*workspace, registering, timers, outside);
    model->opened();
    return *model;
  }

  quvo::async::FakeTimers timers;
  std::unique_ptr<AuthViewModel> model;
  std::vector<std::string> launched;
  bool browserWorks = true;
  int authenticatorShown = 0;
  int closed = 0;
};

// The reply that asks for a mailed code. `purpose` picks the wording of the verify step, and
// `resendAfter` is in seconds: 5 makes the label start at "Send again in 5s".
json challenge(const char *purpose, int resendAfter) {
  return json{{"challengeId", "c1"},   {"challengeSecret", "s1"},        {"purpose", purpose},
              {"email", "ann@example.com"}, {"verificationRequired", true}, {"resendAfter", resendAfter}};
}

TEST_F(AuthModelTest, ResendCountsDownEverySecondThenOffersTheCodeAgain) {
  answer("/api/auth/register", 200, challenge("verify_email", 5));
  AuthViewModel &m = open(true);
  EXPECT_EQ(m.step(), AuthStep::Signup);
  m.setName(" Ann ");
  m.setEmail("ann@example.com ");
  m.setPassword("twelve chars");
  runUntilComplete(m.submit());
  // The model's error is printed when the step is wrong, as a refused submit otherwise shows only
  // as a step that did not change.
  ASSERT_EQ(m.step(), AuthStep::Verify) << m.error().value_or("");
  EXPECT_EQ(m.title(), "Check your inbox");
  EXPECT_EQ(m.submitLabel(), "Verify email");
  // The typed values went out trimmed, the password as typed.
  const json sent = bodies("/api/auth/register").at(0);
  EXPECT_EQ(sent["name"], "Ann");
  EXPECT_EQ(sent["email"], "ann@example.com");
  EXPECT_EQ(sent["password"], "twelve chars");
  // The key is left out entirely when there is no invitation, not sent as null or empty.
  EXPECT_FALSE(sent.contains("invitation"));

  // Each label is checked before the clock moves, so 5 is shown at second 0 and 1 at second 4. The
  // fifth advance reaches zero, and only then does the button become enabled.
  for (const char *label : {"Send again in 5s", "Send again in 4s", "Send again in 3s", "Send again in 2s",
                            "Send again in 1s"}) {
    EXPECT_EQ(m.resendLabel(), label);
    EXPECT_FALSE(m.resendEnabled());
    timers.advance(Millis(1000));
  }
  EXPECT_EQ(m.resendLabel(), "Send the code again");
  EXPECT_TRUE(m.resendEnabled());

  // The second answer uses 3 instead of 5 to prove that the countdown restarts from the new reply
  // and not from the first one. The half-typed "12" must go, since it belongs to the earlier mail.
  answer("/api/auth/email/resend", 200, challenge("verify_email", 3));
  m.setCode("12");
  runUntilComplete(m.resend());
  EXPECT_EQ(m.code(), "");
  EXPECT_EQ(m.resendLabel(), "Send again in 3s");
}

// One and two seconds are written as words without a numeral, 5 takes the plural used for 3 to 10,
// and 11 and above take the singular noun again. A single pattern with a number in it cannot give
// all of these.
TEST(SendAgainIn, ArabicUsesThePluralForms) {
  EXPECT_EQ(sendAgainIn(1, true), "أعد الإرسال بعد ثانية واحدة");
  EXPECT_EQ(sendAgainIn(2, true), "أعد الإرسال بعد ثانيتين");
  EXPECT_EQ(sendAgainIn(5, true), "أعد الإرسال بعد 5 ثوانٍ");
  EXPECT_EQ(sendAgainIn(11, true), "أعد الإرسال بعد 11 ثانية");
  EXPECT_EQ(sendAgainIn(60, true), "أعد الإرسال بعد 60 ثانية");
  EXPECT_EQ(sendAgainIn(60, false), "Send again in 60s");
}

TEST_F(AuthModelTest, ValidationShowsTheFieldMessagesAndSendsNothing) {
  struct Case {
    const char *name;
    AuthStep step;
    std::string email, password, nameText, code;
    // An empty optional means that the field must show no message, so each case also checks that
    // the other fields stay quiet.
    std::optional<std::string> emailError, passwordError, nameError, codeError;
  };
  // Signing in asks only for a non-empty password, while signup and reset ask for 12 characters:
  // "elevenchars" has 11 and fails, "twelve chars" has 12 with its blank and passes. An
  // authenticator code may be six digits, in Arabic-Indic form and with a blank, or a recovery
  // code of 24 hex characters. The megabyte inputs must be refused with the same messages as short
  // bad ones.
  const std::vector<Case> cases = {
      {"login one-character password passes", AuthStep::Login, "a@b.co", "x", "", "", {}, {}, {}, {}},
      {"login empty password", AuthStep::Login, "a@b.co", "", "", "", {}, "Enter your password.", {}, {}},
      {"no dot after the at sign", AuthStep::Login, "ann@example", "x", "", "", "Enter a valid email.", {}, {}, {}},
      {"blank inside the address", AuthStep::Forgot, "an n@x.io", "", "", "", "Enter a valid email.", {}, {}, {}},
      {"nothing before the at sign", AuthStep::Forgot, "@x.io", "", "", "", "Enter a valid email.", {}, {}, {}},
      {"dot right after the at sign", AuthStep::Forgot, "a@.io", "", "", "", "Enter a valid email.", {}, {}, {}},
      {"dot at the end", AuthStep::Forgot, "a@io.", "", "", "", "Enter a valid email.", {}, {}, {}},
      {"two at signs", AuthStep::Forgot, "a@b@x.io", "", "", "", "Enter a valid email.", {}, {}, {}},
      {"two dots in a row", AuthStep::Forgot, "a@x..io", "", "", "", {}, {}, {}, {}},
      {"non-ASCII address", AuthStep::Forgot, "سارة@مثال.شبكة", "", "", "", {}, {}, {}, {}},
      {"a megabyte pasted as the address", AuthStep::Forgot, std::string(1 << 20, 'a') + "@example", "", "", "",
       "Enter a valid email.", {}, {}, {}},
      {"signup 11 characters", AuthStep::Signup, "a@b.co", "elevenchars", "Ann", "", {},
       "Use at least 12 characters.", {}, {}},
      {"signup blank name", AuthStep::Signup, "a@b.co", "twelve chars", "  ", "", {}, {}, "Enter your name.", {}},
      {"reset 11 characters and short code", AuthStep::Reset, "", "elevenchars", "", "123", {},
       "Use at least 12 characters.", {}, "Enter the 6-digit code."},
      {"authenticator 7 digits", AuthStep::Authenticator, "", "", "", "1234567", {}, {}, {}, "Enter a valid code."},
      {"authenticator recovery code", AuthStep::Authenticator, "", "", "", "0123456789abcdefABCDEF01", {}, {}, {},
       {}},
      {"authenticator Arabic-Indic digits", AuthStep::Authenticator, "", "", "", "١٢٣ ٤٥٦", {}, {}, {}, {}},
      {"authenticator code with a letter beyond f", AuthStep::Authenticator, "", "", "", "0123456789abcdefABCDEF0g",
       {}, {}, {}, "Enter a valid code."},
      {"a megabyte pasted as the code", AuthStep::Authenticator, "", "", "", std::string(1 << 20, '1'), {}, {}, {},
       "Enter a valid code."},
  };
  AuthViewModel &m = open();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The step is changed before the fields are filled because `setCode` depends on it: a mailed
    // code is cut to six digits, while the authenticator step keeps "1234567" whole so that
    // validation can refuse it. All four fields are set in every case, so nothing carries over
    // from the one before.
    m.change(c.step);
    m.setEmail(c.email);
    m.setPassword(c.password);
    m.setName(c.nameText);
    m.setCode(c.code);
    const bool passes = m.validate();
    EXPECT_EQ(m.emailError(), c.emailError);
    EXPECT_EQ(m.passwordError(), c.passwordError);
    EXPECT_EQ(m.nameError(), c.nameError);
    EXPECT_EQ(m.codeError(), c.codeError);
    // The result and the messages must agree: validation passes exactly when no field has an
    // error.
    EXPECT_EQ(passes, !c.emailError && !c.passwordError && !c.nameError && !c.codeError);
  }
  // `submit()` has to validate by itself, so a bad address never reaches the login route.
  m.change(AuthStep::Login);
  m.setEmail("bad");
  runUntilComplete(m.submit());
  EXPECT_EQ(server.count("/api/auth/login"), 0);
}

TEST_F(AuthModelTest, MailedCodeIsKeptToSixAsciiDigits) {
  answer("/api/auth/login", 200, challenge("signin_code", 60));
  AuthViewModel &m = open();
  m.setEmail("ann@example.com");
  m.setPassword("x");
  runUntilComplete(m.submit());
  ASSERT_EQ(m.step(), AuthStep::Verify);
  EXPECT_EQ(m.title(), "Confirm it is you");
  EXPECT_EQ(m.submitLabel(), "Finish signing in");
  // Mixes Arabic-Indic digits, a blank, a Persian seven and an ASCII 8. The digits become ASCII,
  // the blank is dropped, and the seventh and eighth digits are cut off, which leaves 123456.
  m.setCode("١٢٣ ٤٥٦۷8");
  EXPECT_EQ(m.code(), "123456");
}

TEST_F(AuthModelTest, PasswordThenAuthenticatorCodeSignsInAndCloses) {
  answer("/api/auth/login", 200,
         json{{"challengeId", "c2"}, {"challengeSecret", "s2"}, {"purpose", "authenticator"},
              {"mfaRequired", true}, {"email", "ann@example.com"}});
  // The profile is set inside the handler, so the signed-in person exists only from the moment the
  // code is accepted.
  answers["/api/auth/mfa/verify"] = [this](const SeenRequest &) {
    profile = person("owner");
    return Answer{200, signedIn(profile)};
  };
  AuthViewModel &m = open();
  m.setEmail("ann@example.com");
  m.setPassword("pw");
  runUntilComplete(m.submit());
  ASSERT_EQ(m.step(), AuthStep::Authenticator);
  EXPECT_EQ(m.title(), "Confirm it’s you");
  // The password is wiped once the server has accepted it; the next step needs only the challenge
  // and the code.
  EXPECT_EQ(m.password(), "");
  // Starts with a zero to show that the code travels as text: as a number, 012345 would lose its
  // first digit.
  m.setCode("٠١٢ ٣٤٥");
  runUntilComplete(m.submit());
  EXPECT_EQ(bodies("/api/auth/mfa/verify").at(0)["code"], "012345");
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(workspace->user().is_null());
  EXPECT_EQ(workspace->api().token(), "tok-1");
}

TEST_F(AuthModelTest, ProvidersKeepTheirOwnNames) {
  // The options must be in the workspace before the dialog opens, so this test makes the workspace
  // first.
  make();
  answer("/api/auth/options", 200, json{{"providers", {"apple", "google", "microsoft", "okta"}}});
  runUntilComplete(workspace->loadAuthOptions());
  AuthViewModel &m = open();
  std::vector<std::string> labels;
  for (const auto &p : m.visibleProviders()) {
    labels.push_back(p.label);
  }
  // A provider the model has no proper name for, here okta, is shown by its id as the server sent
  // it.
  EXPECT_EQ(labels, (std::vector<std::string>{"Continue with Apple", "Continue with Google",
                                               "Continue with Microsoft", "Continue with okta"}));
  EXPECT_TRUE(m.visibleProviders()[0].apple);
}

TEST_F(AuthModelTest, PairingWithoutExpiresInEndsAfter180Seconds) {
  make();
  // Leaves out `expiresIn`, so the model has to fall back to its own limit of 180 seconds.
  json start = {{"authorizationUrl", server.base() + "/api/auth/oauth/continue/abc"},
                {"pairingCode", "12345678"}, {"pollId", "p1"}, {"pollSecret", "ps"}};
  answer("/api/auth/oauth/start", 200, start);
  answer("/api/auth/oauth/poll", 200, json{{"pending", true}});
  AuthViewModel &m = open();
  runUntilComplete(m.social("okta"));
  ASSERT_EQ(m.step(), AuthStep::Browser) << m.error().value_or("");
  EXPECT_EQ(m.title(), "Match the code");
  EXPECT_EQ(m.pairingCode(), "12345678");
  // This step has no submit button, which is an absent label and not an empty one.
  EXPECT_EQ(m.submitLabel(), std::nullopt);
  EXPECT_EQ(bodies("/api/auth/oauth/start").at(0)["device"], "Quvo on linux");

  // Nothing opens the browser by itself.
  EXPECT_TRUE(launched.empty());
  // A failed launch reports an error but leaves the pairing alive, so the same button can be tried
  // again.
  browserWorks = false;
  runUntilComplete(m.openPairingBrowser());
  EXPECT_EQ(m.error(), "Your browser didn’t open. Try again or sign in with email.");
  EXPECT_FALSE(m.browserOpened());
  browserWorks = true;
  runUntilComplete(m.openPairingBrowser());
  EXPECT_TRUE(m.browserOpened());
  EXPECT_EQ(launched.back(), start["authorizationUrl"]);

  // The clock is fake but the poll's answer comes over the real event loop, so each round waits
  // for the poll to finish before moving on. Rounds run at 2, 4, up to 178 seconds, which makes 89
  // polls.
  for (int elapsed = 2; elapsed < 180; elapsed += 2) {
    timers.advance(Millis(2000));
    ASSERT_TRUE(runUntil([&] { return !m.polling(); })) << elapsed;
    ASSERT_FALSE(m.pairingEnded()) << elapsed;
  }
  const int polls = server.count("/api/auth/oauth/poll");
  EXPECT_EQ(polls, 89);
  // This advance reaches second 180. The pairing ends there instead of polling once more, which
  // the final count confirms.
  timers.advance(Millis(2000));
  EXPECT_TRUE(m.pairingEnded());
  EXPECT_EQ(m.error(), "This code expired. Start again to get a new one.");
  timers.advance(Millis(10000));
  // The condition is never true, so this just runs the real loop for 50 ms and gives a stray poll
  // time to reach the server before the count is compared.
  runUntil([] { return false; }, Millis(50));
  EXPECT_EQ(server.count("/api/auth/oauth/poll"), polls);
}

TEST_F(AuthModelTest, FinishedPollSignsInAndCloses) {
  make();
  answer("/api/auth/oauth/start", 200,
         json{{"authorizationUrl", server.base() + "/api/auth/oauth/continue/x"}, {"pairingCode", "1"},
              {"pollId", "p"}, {"pollSecret", "s"}, {"expiresIn", 30}});
  answers["/api/auth/oauth/poll"] = [this](const SeenRequest &) {
    profile = person("owner");
    return Answer{200, signedIn(profile)};
  };
  AuthViewModel &m = open();
  runUntilComplete(m.social("google"));
  // The first poll is due two seconds after the pairing starts, well inside the 30 seconds the
  // server gave.
  timers.advance(Millis(2000));
  ASSERT_TRUE(runUntil([&] { return closed == 1; }));
  EXPECT_FALSE(workspace->user().is_null());
}

TEST_F(AuthModelTest, CancelDuringPairingCancelsWithTheServerAndClosesEvenWhenThatFails) {
  make();
  answer("/api/auth/oauth/start", 200,
         json{{"authorizationUrl", server.base() + "/api/auth/oauth/continue/x"}, {"pairingCode", "1"},
              {"pollId", "p9"}, {"pollSecret", "s9"}});
  // The failing answer shows that closing does not depend on the server: the cancel request is
  // sent once, and the dialog goes away whatever comes back.
  answer("/api/auth/oauth/cancel", 500, json{{"error", "broken"}});
  AuthViewModel &m = open();
  runUntilComplete(m.social("google"));
  // A click outside must not drop a pending pairing silently, so the model asks for a confirmation
  // first.
  EXPECT_EQ(m.outsideCloseRequested(), OutsideClose::AskCancelPairing);
  runUntilComplete(m.close());
  const auto sent = bodies("/api/auth/oauth/cancel");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (json{{"pollId", "p9"}, {"pollSecret", "s9"}}));
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(m.shown());
  // No poll runs after the dialog went.
  timers.advance(Millis(4000));
  EXPECT_EQ(server.count("/api/auth/oauth/poll"), 0);
}

TEST_F(AuthModelTest, StartAgainCancelsAndReturnsToSignIn) {
  make();
  answer("/api/auth/oauth/start", 200,
         json{{"authorizationUrl", server.base() + "/api/auth/oauth/continue/x"}, {"pairingCode", "1"},
              {"pollId", "p"}, {"pollSecret", "s"}});
  // Opened for registering on purpose: starting again leads to the sign-in step, not back to
  // signup.
  AuthViewModel &m = open(true);
  runUntilComplete(m.social("google"));
  runUntilComplete(m.restartPairing());
  EXPECT_EQ(m.step(), AuthStep::Login);
  EXPECT_EQ(server.count("/api/auth/oauth/cancel"), 1);
  // With the pairing gone there is nothing left to confirm, so a click outside may close the
  // dialog directly.
  EXPECT_EQ(m.outsideCloseRequested(), OutsideClose::Close);
}

TEST_F(AuthModelTest, ForcedEnrolmentLeftUnfinishedReturnsToSignInWithoutTheToken) {
  // The server accepts the password but gives only an enrolment token, not a session. The hook
  // then returns without enrolling, so that token must be gone both from the API client and from
  // the pending sign-in, or later requests would carry it.
  answer("/api/auth/login", 200, json{{"enrollmentRequired", true}, {"enrollmentToken", "enrol-1"}});
  AuthViewModel &m = open();
  m.setEmail("ann@example.com");
  m.setPassword("pw");
  runUntilComplete(m.submit());
  EXPECT_EQ(authenticatorShown, 1);
  EXPECT_EQ(m.step(), AuthStep::Login);
  EXPECT_EQ(workspace->api().token(), std::nullopt);
  EXPECT_TRUE(workspace->pendingAuth().is_null());
  // The dialog stays open so the person can sign in again.
  EXPECT_EQ(closed, 0);
}

TEST_F(AuthModelTest, ForgotThenResetShowsTheConfirmation) {
  answer("/api/auth/password/forgot", 200,
         json{{"challengeId", "r"}, {"challengeSecret", "s"}, {"purpose", "reset_password"}, {"resendAfter", 2}});
  AuthViewModel &m = open();
  m.setEmail("ann@example.com");
  m.setPassword("secret");
  m.forgotPasswordLink();
  EXPECT_EQ(m.step(), AuthStep::Forgot);
  // The password typed for signing in must not reappear as the new password in the reset step.
  EXPECT_EQ(m.password(), "");
  EXPECT_EQ(m.submitLabel(), "Send code");
  runUntilComplete(m.submit());
  ASSERT_EQ(m.step(), AuthStep::Reset);
  EXPECT_EQ(m.title(), "Set a new password");
  EXPECT_EQ(m.resendLabel(), "Send again in 2s");
  m.setCode("123456");
  m.setPassword("a new long password");
  runUntilComplete(m.submit());
  EXPECT_EQ(m.step(), AuthStep::Login);
  EXPECT_EQ(m.message(), "Password changed. Sign in with your new password.");
  // The address survives both step changes, so only the new password has to be typed.
  EXPECT_EQ(m.email(), "ann@example.com");
}

TEST_F(AuthModelTest, PolicyLinksOpenTheServersPagesInTheChosenLanguage) {
  AuthViewModel &m = open(true);
  runUntilComplete(m.policy(false));
  runUntilComplete(m.policy(true));
  // The "en" part of the path comes from the chosen language. The argument picks the page: false
  // opens the privacy page, true the terms.
  EXPECT_EQ(launched, (std::vector<std::string>{server.base() + "/en/privacy", server.base() + "/en/terms"}));
  browserWorks = false;
  runUntilComplete(m.policy(true));
  EXPECT_EQ(m.error(), "Your browser could not open this page.");
}

TEST_F(AuthModelTest, ServerFailureShowsUnderTheFieldsAndKeepsTheStep) {
  answer("/api/auth/login", 401, json{{"error", "The email or password is incorrect."}});
  AuthViewModel &m = open();
  m.setEmail("ann@example.com");
  m.setPassword("pw");
  runUntilComplete(m.submit());
  EXPECT_EQ(m.step(), AuthStep::Login);
  EXPECT_EQ(m.error(), "The email or password is incorrect.");
  EXPECT_FALSE(m.busy());
  // Unlike a move to another step, a refusal keeps the password, so a typing mistake can be
  // corrected without starting over.
  EXPECT_EQ(m.password(), "pw");
}

}  // namespace
}  // namespace quvo::app
