// Two-step sign-in with an authenticator app, recovery codes, step-up confirmation,
// onboarding and the identity provider's continue page.
#include "server/tests/server_harness.hpp"

#include <glib.h>

#include <array>
#include <regex>

namespace quvo::server::testing {
namespace {


// Drives the sign-in routes over HTTP against a real server. The helpers lean on one rule:
// enrolling revokes the account's tokens, so a test calls `enable` first and then `signInWithApp`
// for a token that still works.
class TwoStepTest : public ServerTest {
protected:
  // The tests below call `/test/` paths and start a sign-in with google, hence both options.
  std::vector<std::string> serverArgs() const override { return {"--test-hooks", "--providers", "google"}; }

  // Sends the password step only. The reply holds either a token or a challenge, depending on
  // whether the account has two-step sign-in on, so the caller has to look. The password must be
  // the one `seedUser` gives its accounts.
  Reply login(const std::string &email) {
    return http->call("POST", "/api/auth/login",
                      json{{"email", email}, {"password", "correct horse battery"}, {"locale", "en"}});
  }
  // Signs in with the password and the app's current code; gives the token.
  std::string signInWithApp(const std::string &email, const std::string &secret) {
    // Needs an account with two-step sign-in on. Otherwise the reply carries a token and there is
    // no challenge id or secret to copy.
    const Reply c = login(email);
    const Reply done = http->call("POST", "/api/auth/mfa/verify",
                                  json{{"challengeId", c.body["challengeId"]},
                                       {"challengeSecret", c.body["challengeSecret"]},
                                       {"code", totpNow(secret)}});
    // `EXPECT` and not `ASSERT`, because GoogleTest's `ASSERT` macros return without a value and
    // cannot be used in a function that returns one.
    EXPECT_EQ(done.status, 200) << done.raw;
    // A reply without a token gives an empty string, which a test can check before going on.
    return done.body.value("token", "");
  }
  // Turns two-step sign-in on for the account; gives the secret and the recovery codes.
  std::pair<std::string, json> enable(const Account &account) {
    // Enrolment takes two calls: the first hands out a pending set-up with its key, the second
    // proves that the app knows the key by sending a code made from it. `account.token` is good
    // for both calls and dead after the second.
    const Reply setup = http->call("POST", "/api/auth/mfa/start", std::nullopt, account.token);
    EXPECT_EQ(setup.status, 200) << setup.raw;
    const std::string secret = setup.body["setupKey"];
    const Reply enrolled = http->call("POST", "/api/auth/mfa/enroll",
                                      json{{"setupId", setup.body["setupId"]}, {"code", totpNow(secret)}},
                                      account.token);
    EXPECT_EQ(enrolled.status, 200) << enrolled.raw;
    return {secret, enrolled.body["recoveryCodes"]};
  }
};

// Checks `totpAt` by itself, with no server. Second 59 lies in the 30-second step 1.
TEST(TotpReference, MatchesTheRfcVector) {
  // RFC 6238 appendix B, SHA-1 seed "12345678901234567890", last six digits.
  EXPECT_EQ(totpAt("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", 59), "287082");
  // This time lies in step 37037036 (1111111109 / 30, rounded down). The expected code begins with
  // a zero, so a number printed without padding would fail here.
  EXPECT_EQ(totpAt("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", 1111111109), "081804");
}

// One long path in which each stage feeds the next: a refused and an accepted enrolment, the dead
// token, a challenge answered wrongly and then rightly, and a recovery code spent. Reordering the
// calls changes what they prove.
TEST_F(TwoStepTest, EnrolmentRevokesTokensAndLoginAsksForTheAppCode) {
  EXPECT_EQ(http->call("GET", "/api/auth/options").body["authenticator"], true);
  const Account ann = seedUser("ann@example.org", "Ann");
  const Reply setup = http->call("POST", "/api/auth/mfa/start", std::nullopt, ann.token);
  ASSERT_EQ(setup.status, 200);
  const std::string secret = setup.body["setupKey"];
  EXPECT_EQ(secret.size(), 32u);  // 160 bits in base32
  const std::string good = totpNow(secret);
  // Keeps the wrong code different from the current one, even in the rare case that the app's code
  // is 000000.
  const std::string wrong = good == "000000" ? "111111" : "000000";
  EXPECT_EQ(http->call("POST", "/api/auth/mfa/enroll", json{{"setupId", setup.body["setupId"]}, {"code", wrong}},
                       ann.token)
                .error(),
            "The authenticator or recovery code is invalid, expired or already used.");
  // Uses the same set-up id as the refused attempt, so this also shows that one wrong code does
  // not end the set-up.
  const Reply enrolled =
      http->call("POST", "/api/auth/mfa/enroll", json{{"setupId", setup.body["setupId"]}, {"code", good}}, ann.token);
  ASSERT_EQ(enrolled.status, 200) << enrolled.raw;
  // Stops the test on a wrong count, because the code at index 3 is read further down.
  ASSERT_EQ(enrolled.body["recoveryCodes"].size(), 8u);
  for (const auto &code : enrolled.body["recoveryCodes"]) {
    EXPECT_TRUE(std::regex_match(code.get<std::string>(), std::regex("[0-9a-f]{24}"))) << code;
  }
  // The token that made the change no longer works.
  const Reply old = http->call("GET", "/api/me", std::nullopt, ann.token);
  EXPECT_EQ(old.status, 401);
  EXPECT_EQ(old.error(), "Please sign in again.");

  const Reply challenge = login("ann@example.org");
  ASSERT_EQ(challenge.status, 200);
  EXPECT_EQ(challenge.body["mfaRequired"], true);
  EXPECT_EQ(challenge.body["purpose"], "authenticator");
  // The password alone must not yield a token once an authenticator is enrolled.
  EXPECT_FALSE(challenge.body.contains("token"));
  auto answer = [&](const json &c, const std::string &code) {
    return http->call("POST", "/api/auth/mfa/verify",
                      json{{"challengeId", c["challengeId"]}, {"challengeSecret", c["challengeSecret"]}, {"code", code}});
  };
  // The same challenge is answered correctly below, so a wrong code must leave it open.
  EXPECT_EQ(answer(challenge.body, wrong).status, 400);
  // The e-mail path cannot answer an authenticator challenge.
  EXPECT_EQ(http->call("POST", "/api/auth/email/verify",
                       json{{"challengeId", challenge.body["challengeId"]},
                            {"challengeSecret", challenge.body["challengeSecret"]},
                            {"code", totpNow(secret)}})
                .status,
            404);
  const Reply signedIn = answer(challenge.body, totpNow(secret));
  ASSERT_EQ(signedIn.status, 200) << signedIn.raw;
  EXPECT_TRUE(signedIn.body["token"].is_string());
  EXPECT_EQ(http->call("GET", "/api/auth/mfa", std::nullopt, signedIn.body["token"]).body["enabled"], true);

  // A recovery code works once.
  const std::string recovery = enrolled.body["recoveryCodes"][3];
  // Each call signs in anew and so answers a fresh challenge. The second refusal therefore comes
  // from the spent recovery code and not from a spent challenge.
  EXPECT_EQ(answer(login("ann@example.org").body, recovery).status, 200);
  EXPECT_EQ(answer(login("ann@example.org").body, recovery).status, 400);
}

TEST_F(TwoStepTest, TurningOffTakesACodeAndRevokesTokens) {
  const Account bob = seedUser("bob@example.org", "Bob");
  auto [secret, codes] = enable(bob);
  // `enable` has revoked `bob.token`, so the calls below need this new one.
  const std::string token = signInWithApp(bob.email, secret);
  ASSERT_FALSE(token.empty());
  // Twenty-four hex digits, so it looks like a recovery code but is not one of Bob's. The refusal
  // must leave the token alive, as the next call uses it again.
  EXPECT_EQ(http->call("POST", "/api/auth/mfa/disable", json{{"code", "0123456789abcdef01234567"}}, token).status,
            400);
  // A recovery code is enough here; the app is not needed to turn the feature off.
  const Reply off = http->call("POST", "/api/auth/mfa/disable", json{{"code", codes[0]}}, token);
  ASSERT_EQ(off.status, 200) << off.raw;
  EXPECT_EQ(http->call("GET", "/api/me", std::nullopt, token).error(), "Please sign in again.");
  // With two-step sign-in off, the password step gives a token directly again.
  EXPECT_TRUE(login("bob@example.org").body["token"].is_string());
}

TEST_F(TwoStepTest, ArmedStepUpRefusesUntilTheMailedCodeIsConfirmed) {
  const Account ann = seedUser("ann@example.org", "Ann");
  // Arms the demand for this account and for the listed path only; the call to `/api/me` below
  // checks that limit.
  ASSERT_EQ(http->call("POST", "/test/step-up", json{{"email", ann.email}, {"paths", {"/api/auth/mfa"}}}).status, 200);
  const Reply refused = http->call("GET", "/api/auth/mfa", std::nullopt, ann.token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.code(), "step_up_required");
  EXPECT_EQ(http->call("GET", "/api/me", std::nullopt, ann.token).status, 200);  // other paths unaffected

  const Reply start = http->call("POST", "/api/auth/step-up/start", std::nullopt, ann.token);
  ASSERT_EQ(start.status, 200);
  // Ann has no authenticator enrolled, so the confirmation goes by mail. The next test covers the
  // other method.
  EXPECT_EQ(start.body["method"], "email");
  // The test hook gives back the mail meant for Ann, which is where the code is read from.
  const Reply mail = http->call("GET", "/test/mail?to=" + ann.email);
  ASSERT_EQ(mail.body["messages"][0]["purpose"], "step_up");
  json body = {{"challengeId", start.body["challengeId"]}, {"challengeSecret", start.body["challengeSecret"]},
               {"code", mail.body["messages"][0]["code"]}};
  EXPECT_EQ(http->call("POST", "/api/auth/step-up/verify", body, ann.token).status, 200);
  // The same token that got a 403 above now passes: confirming lifts the refusal without a new
  // sign-in.
  EXPECT_EQ(http->call("GET", "/api/auth/mfa", std::nullopt, ann.token).status, 200);
  // A code is good for one confirmation.
  EXPECT_EQ(http->call("POST", "/api/auth/step-up/verify", body, ann.token).status, 400);
}

TEST_F(TwoStepTest, StepUpWithAnAuthenticatorNeedsNoChallenge) {
  const Account ann = seedUser("ann@example.org", "Ann");
  auto [secret, codes] = enable(ann);
  const std::string token = signInWithApp(ann.email, secret);
  const Reply start = http->call("POST", "/api/auth/step-up/start", std::nullopt, token);
  EXPECT_EQ(start.body["method"], "authenticator");
  // The app's code is checked against the enrolled secret, so there is nothing to mail and no
  // challenge to refer to. The verify call sends the code alone, and the token tells whose it is.
  EXPECT_FALSE(start.body.contains("challengeId"));
  EXPECT_EQ(http->call("POST", "/api/auth/step-up/verify", json{{"code", totpNow(secret)}}, token).status, 200);
}

TEST_F(TwoStepTest, OnboardingNamesTheWorkspaceOnlyForItsOwner) {
  const Account owner = seedUser("owner@example.org", "Olive");
  // Max joins Olive's workspace as a technician, so both requests below concern the same workspace
  // name.
  const Account member = seedUser("member@example.org", "Max", owner.workspaceId, "technician");
  const Reply done = http->call("PATCH", "/api/onboarding",
                                json{{"name", "Olive Tree"}, {"workspace", "Tree Co"}, {"deviceName", "Desk"},
                                     {"purpose", "both"}, {"locale", "en"}},
                                owner.token);
  ASSERT_EQ(done.status, 200) << done.raw;
  // The flag arrives as the number 1. A comparison with `true` would fail, since the JSON library
  // does not treat booleans and numbers as equal.
  EXPECT_EQ(done.body["user"]["onboarding_complete"], 1);
  EXPECT_EQ(done.body["user"]["name"], "Olive Tree");
  EXPECT_EQ(done.body["workspace"]["name"], "Tree Co");
  const Reply other = http->call("PATCH", "/api/onboarding",
                                 json{{"name", "Max"}, {"workspace", "Taken Over"}, {"deviceName", "Laptop"},
                                      {"purpose", "both"}, {"locale", "en"}},
                                 member.token);
  // The member's request succeeds as a whole; only the workspace name is left as the owner set it.
  ASSERT_EQ(other.status, 200);
  EXPECT_EQ(other.body["workspace"]["name"], "Tree Co");
  EXPECT_EQ(http->call("PATCH", "/api/onboarding", json{{"name", " "}, {"deviceName", "x"}}, owner.token).status, 400);
}

TEST_F(TwoStepTest, ContinuePageConfirmsThePairingCode) {
  const Reply start = http->call("POST", "/api/auth/oauth/start",
                                 json{{"provider", "google"}, {"client", "native"}, {"device", "Quvo on linux"},
                                      {"locale", "en"}});
  ASSERT_EQ(start.status, 200) << start.raw;
  const std::string url = start.body["authorizationUrl"];
  // Keeps the part from `/api/` on, because `call` takes a path and the URL is absolute. Without
  // that part `find` gives `npos` and `substr` throws, which fails the test.
  const std::string path = url.substr(url.find("/api/"));
  const Reply page = http->call("GET", path);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.raw.find("<form"), std::string::npos);
  // Appending `?code=` relies on the path having no query of its own.
  EXPECT_NE(http->call("GET", path + "?code=" + start.body["pairingCode"].get<std::string>()).raw.find("matches"),
            std::string::npos);
  EXPECT_NE(http->call("GET", path + "?code=1").raw.find("does not match"), std::string::npos);
  // The provider's answer completes the pairing; the next poll signs in.
  ASSERT_EQ(http->call("POST", "/test/oauth/complete",
                       json{{"pairingCode", start.body["pairingCode"]}, {"email", "new@example.org"}, {"name", "New"}})
                .status,
            200);
  // The poll id and its secret were handed out by the start call, so the client that began the
  // sign-in is the one that can collect the token.
  const Reply poll = http->call("POST", "/api/auth/oauth/poll",
                                json{{"pollId", start.body["pollId"]}, {"pollSecret", start.body["pollSecret"]}});
  EXPECT_TRUE(poll.body["token"].is_string()) << poll.raw;
}

}  // namespace
}  // namespace quvo::server::testing
