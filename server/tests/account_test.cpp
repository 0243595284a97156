// Registration, e-mailed codes, sign-in, sign-out, password reset and sign-in rate limits.
#include "server/tests/server_harness.hpp"

namespace quvo::server::testing {
namespace {

// Steps shared by the account tests. A reply from register, login or forgot holds a challenge,
// lastCode fetches the code mailed for it, and answer joins the two into the body that verify and
// reset expect.
class AccountTest : public ServerTest {
protected:
  // Takes the first message with the wanted purpose, in the order the hook lists them. Tests in
  // which two mails of one purpose were sent, such as the resend test, depend on the newest coming
  // first. The address goes into the query unescaped, so one with a plus sign would need encoding.
  std::string lastCode(const std::string &email, const std::string &purpose) {
    const Reply mail = http->call("GET", "/test/mail?to=" + email);
    EXPECT_EQ(mail.status, 200);
    for (const auto &m : mail.body["messages"]) {
      if (m["purpose"] == purpose) return m["code"];
    }
    // ADD_FAILURE marks the test as failed but lets it run on, because ASSERT macros cannot be
    // used in a function that returns a value. The empty string then goes to the caller as the
    // code.
    ADD_FAILURE() << "no " << purpose << " mail to " << email;
    return "";
  }
  Reply login(const std::string &email, const std::string &password) {
    return http->call("POST", "/api/auth/login", json{{"email", email}, {"password", password}, {"locale", "en"}});
  }
  // Copies the id and secret, which together name the challenge. The password reset test adds its
  // "password" field to the same object.
  static json answer(const json &challenge, const std::string &code) {
    return {{"challengeId", challenge["challengeId"]}, {"challengeSecret", challenge["challengeSecret"]}, {"code", code}};
  }
};

TEST_F(AccountTest, RegistrationIsConfirmedWithTheMailedCodeThenSignsIn) {
  const Reply reg = http->call("POST", "/api/auth/register",
                               json{{"email", "ann@example.org"},
                                    {"password", "correct horse battery"},
                                    {"name", "Ann"},
                                    {"locale", "en"}});
  ASSERT_EQ(reg.status, 200) << reg.raw;
  EXPECT_EQ(reg.body["verificationRequired"], true);
  EXPECT_EQ(reg.body["purpose"], "verify_email");
  EXPECT_EQ(reg.body["email"], "ann@example.org");

  // Before confirming, signing in asks for the address again instead of giving a token.
  const Reply early = login("ann@example.org", "correct horse battery");
  // This sign-in opens a second challenge and sends a second mail, so from here on there are two
  // challenges for one address, and the code read below belongs to this later one.
  EXPECT_EQ(early.body["verificationRequired"], true);
  EXPECT_FALSE(early.body.contains("token"));

  const std::string code = lastCode("ann@example.org", "verify_email");
  ASSERT_EQ(code.size(), 6u);
  // Picks a well-formed code that is certain to differ: 000000, or 111111 in the one case where
  // the real code is 000000.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  const Reply bad = http->call("POST", "/api/auth/email/verify", answer(early.body, wrong));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.error(), "This code is invalid or expired. Request a new code.");
  // A code belongs to its own challenge only.
  EXPECT_EQ(http->call("POST", "/api/auth/email/verify", answer(reg.body, code)).status, 400);

  // Succeeds after the wrong guess above, so a single failed attempt does not use up the
  // challenge.
  const Reply ok = http->call("POST", "/api/auth/email/verify", answer(early.body, code));
  ASSERT_EQ(ok.status, 200) << ok.raw;
  ASSERT_TRUE(ok.body["token"].is_string());
  EXPECT_EQ(ok.body["user"]["email"], "ann@example.org");
  // Somebody who registers without an invitation owns the new workspace. Onboarding is still open
  // here, unlike for seeded accounts, where the hook defaults it to 1.
  EXPECT_EQ(ok.body["user"]["role"], "owner");
  EXPECT_EQ(ok.body["user"]["onboarding_complete"], 0);

  const Reply me = http->call("GET", "/api/me", std::nullopt, ok.body["token"]);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["workspace"]["name"], "Ann's workspace");
  // The user's "org" is the id of that workspace.
  EXPECT_EQ(me.body["workspace"]["id"], me.body["user"]["org"]);

  // Confirmed: the password alone now signs in.
  const Reply direct = login("ANN@example.org", "correct horse battery");
  // The address was typed with capitals, so this also holds sign-in to ignoring case.
  ASSERT_EQ(direct.status, 200);
  EXPECT_TRUE(direct.body["token"].is_string());

  // A different password on a known address must not replace the old one; the request ends in a
  // conflict.
  const Reply again = http->call("POST", "/api/auth/register",
                                 json{{"email", "ann@example.org"}, {"password", "another long password"},
                                      {"name", "Ann"}, {"locale", "en"}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.error(), "This email is already registered. Sign in or reset your password.");
}

// The rows break one field at a time. "elevenchars" has 11 characters and is refused, while the
// other rows use a 13-character password so that the address or the name is what fails. A name of
// two spaces counts as empty. The reply is the same general text in each case and does not say
// which field was wrong.
TEST_F(AccountTest, RegistrationRefusesShortPasswordsAndBadAddresses) {
  struct Case {
    const char *name;
    json body;
  } cases[] = {
      {"short password", {{"email", "b@example.org"}, {"password", "elevenchars"}, {"name", "B"}}},
      {"no at sign", {{"email", "b.example.org"}, {"password", "twelve chars!"}, {"name", "B"}}},
      {"empty name", {{"email", "b@example.org"}, {"password", "twelve chars!"}, {"name", "  "}}},
      {"number as name", {{"email", "b@example.org"}, {"password", "twelve chars!"}, {"name", 7}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = http->call("POST", "/api/auth/register", c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.error(), "Please check the highlighted information.");
  }
}

TEST_F(AccountTest, WrongPasswordsThenTheRightOneAskForAMailedCode) {
  seedUser("cy@example.org", "Cy");
  // Three failures are enough to make the later correct sign-in need a code.
  for (int i = 0; i < 3; ++i) {
    const Reply wrong = login("cy@example.org", "not the password");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.error(), "The email or password is incorrect.");
  }
  // An unknown address gets the same status and text as a wrong password, so the reply does not
  // reveal which addresses have an account.
  const Reply unknown = login("nobody@example.org", "whatever it is");
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(unknown.error(), "The email or password is incorrect.");

  // The password is right this time, but the reply is a challenge instead of a token. It is
  // answered at the same verify endpoint as a registration, with the purpose "signin_code".
  const Reply challenge = login("cy@example.org", "correct horse battery");
  ASSERT_EQ(challenge.status, 200);
  EXPECT_EQ(challenge.body["purpose"], "signin_code");
  EXPECT_EQ(challenge.body["verificationRequired"], true);
  const Reply ok = http->call("POST", "/api/auth/email/verify",
                              answer(challenge.body, lastCode("cy@example.org", "signin_code")));
  ASSERT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.body["token"].is_string());
}

TEST_F(AccountTest, SignOutRevokesTheTokenAndClosesItsPresenceSocket) {
  const Account ann = seedUser("ann@example.org", "Ann");
  const Reply signIn = login("ann@example.org", "correct horse battery");
  ASSERT_EQ(signIn.status, 200);
  // The account now has two tokens, one from seeding and one from this sign-in. The copy carries
  // the second, so the device and its presence socket hang on the token that is about to be
  // revoked.
  Account session = ann;
  session.token = signIn.body["token"];
  const std::string device = enrol(session, "desk");
  auto presence = presenceSocket(session, device);

  ASSERT_EQ(http->call("POST", "/api/auth/logout", std::nullopt, session.token).status, 200);
  // 1008 is the WebSocket close code for a policy violation.
  EXPECT_EQ(presence->waitClosed(), 1008);

  const Reply me = http->call("GET", "/api/me", std::nullopt, session.token);
  EXPECT_EQ(me.status, 401);
  EXPECT_EQ(me.error(), "Please sign in again.");
  // The account's other token still works.
  EXPECT_EQ(http->call("GET", "/api/me", std::nullopt, ann.token).status, 200);

  // The device is still enrolled, so the revoked token is what gets this new connection closed.
  auto again = openSocket();
  again->send({{"type", "auth"}, {"token", session.token}, {"deviceId", device}});
  EXPECT_EQ(again->waitClosed(), 1008);
}

// One challenge is used for a short password, a wrong code, the real reset and a repeat. The first
// two must leave it usable, or the third would fail.
TEST_F(AccountTest, PasswordResetNeedsTheMailedCodeAndRevokesEveryToken) {
  const Account ann = seedUser("ann@example.org", "Ann");
  const std::string device = enrol(ann, "desk");
  auto presence = presenceSocket(ann, device);

  const Reply forgot =
      http->call("POST", "/api/auth/password/forgot", json{{"email", "ann@example.org"}, {"locale", "en"}});
  ASSERT_EQ(forgot.status, 200);
  EXPECT_EQ(forgot.body["purpose"], "reset_password");
  json reset = answer(forgot.body, lastCode("ann@example.org", "reset_password"));

  // Nine characters: refused for the password although the code is right, and without spending
  // that code.
  reset["password"] = "too short";
  EXPECT_EQ(http->call("POST", "/api/auth/password/reset", reset).error(), "Please check the highlighted information.");
  reset["password"] = "a brand new passphrase";
  // A copy, so that the real code stays in reset for the next call.
  json wrongCode = reset;
  wrongCode["code"] = reset["code"] == "000000" ? "111111" : "000000";
  EXPECT_EQ(http->call("POST", "/api/auth/password/reset", wrongCode).status, 400);
  ASSERT_EQ(http->call("POST", "/api/auth/password/reset", reset).status, 200);
  // Spent: the same code cannot reset twice.
  EXPECT_EQ(http->call("POST", "/api/auth/password/reset", reset).status, 400);

  // The reset reaches connections that are already open: the socket was authenticated with the
  // seeded token, which stops working along with the old password.
  EXPECT_EQ(presence->waitClosed(), 1008);
  EXPECT_EQ(http->call("GET", "/api/me", std::nullopt, ann.token).status, 401);
  EXPECT_EQ(login("ann@example.org", "correct horse battery").status, 401);
  EXPECT_EQ(login("ann@example.org", "a brand new passphrase").status, 200);

  // An unknown address gets the same answer and no mail.
  const Reply unknown =
      http->call("POST", "/api/auth/password/forgot", json{{"email", "ghost@example.org"}, {"locale", "en"}});
  // Status and purpose match those for a known address; the empty mailbox below is what tells the
  // two apart.
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body["purpose"], "reset_password");
  EXPECT_TRUE(http->call("GET", "/test/mail?to=ghost@example.org").body["messages"].empty());
}

// Follows one challenge through a resend: too early, then allowed, after which the old pair is
// dead and the new one works.
TEST_F(AccountTest, ResendWaitsAMinuteAndReplacesTheChallenge) {
  const Reply reg = http->call("POST", "/api/auth/register",
                               json{{"email", "dee@example.org"}, {"password", "correct horse battery"},
                                    {"name", "Dee"}, {"locale", "en"}});
  // Resending needs just the id and secret from the registration, neither a code nor a password.
  const json pair = {{"challengeId", reg.body["challengeId"]}, {"challengeSecret", reg.body["challengeSecret"]}};
  const Reply soon = http->call("POST", "/api/auth/email/resend", pair);
  // The mail sent by the registration itself starts the minute, so even the first resend is too
  // soon.
  EXPECT_EQ(soon.status, 429);
  EXPECT_EQ(soon.error(),
            "Wait a minute before requesting another email. There is a daily limit for your protection.");
  // 61000 ms is one second past the minute, reached by moving the server's clock instead of
  // waiting.
  ASSERT_EQ(http->call("POST", "/test/clock", json{{"offsetMs", 61000}}).status, 200);
  const Reply fresh = http->call("POST", "/api/auth/email/resend", pair);
  ASSERT_EQ(fresh.status, 200);
  EXPECT_NE(fresh.body["challengeId"], reg.body["challengeId"]);
  // Although a mail went out a moment ago, the answer is not the one about waiting: the old pair
  // has been replaced and is refused as such.
  EXPECT_EQ(http->call("POST", "/api/auth/email/resend", pair).error(), "This request is unavailable. Start again.");
  const std::string code = lastCode("dee@example.org", "verify_email");
  EXPECT_EQ(http->call("POST", "/api/auth/email/verify", answer(fresh.body, code)).status, 200);
}

TEST_F(AccountTest, SignInAttemptsAreRateLimited) {
  // Every call counts, refused ones too, so a burst of empty attempts reaches the limit.
  Reply last;
  int calls = 0;
  // Stops at the first 429 or after 40 calls. The increment runs after the call, so the refused
  // one is counted: a refusal on the 12th call leaves calls at 12.
  for (; calls < 40 && last.status != 429; ++calls) last = http->call("POST", "/api/auth/login", json::object());
  // More than 10 means that at least ten calls got another answer before the limit took hold.
  EXPECT_GT(calls, 10);
  EXPECT_EQ(last.status, 429);
  // rfind with position 0 can match nowhere but at the start, so this tests a prefix and leaves
  // the rest of the message free.
  EXPECT_EQ(last.error().rfind("Rate limit exceeded", 0), 0u) << last.error();
}

TEST_F(AccountTest, OptionsAndTwoStepStateAnswer) {
  const Reply options = http->call("GET", "/api/auth/options");
  ASSERT_EQ(options.status, 200);
  EXPECT_TRUE(options.body["providers"].is_array());
  EXPECT_TRUE(options.body["authenticator"].is_boolean());
  const Account ann = seedUser("ann@example.org", "Ann");
  const Reply mfa = http->call("GET", "/api/auth/mfa", std::nullopt, ann.token);
  ASSERT_EQ(mfa.status, 200);
  // The seeded account has not set up two-step sign-in and nothing demands it, hence a null end of
  // grace. Without a token the same path answers 401.
  EXPECT_EQ(mfa.body["enabled"], false);
  EXPECT_EQ(mfa.body["required"], false);
  EXPECT_TRUE(mfa.body["graceEndsAt"].is_null());
  EXPECT_EQ(http->call("GET", "/api/auth/mfa").status, 401);
}

}  // namespace
}  // namespace quvo::server::testing
