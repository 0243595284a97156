// Support codes: the technician's code, the customer's claim and consent, expiry.
#include "server/tests/server_harness.hpp"

namespace quvo::server::testing {
namespace {

// Takes a support session through its reversed roles: the technician opens it and waits on a
// socket, and the customer claims the code, opens a second socket and gives or refuses consent.
// Consent approves both sides and lets the customer send the offer; refusal or expiry ends the
// technician's session. A device holds one such session at a time, so a test must end the first
// before it starts another.
class SupportTest : public ServerTest {
protected:
  void SetUp() override {
    ServerTest::SetUp();
    tech = seedUser("tech@example.org", "Tess");
    techDevice = enrol(tech, "tess-pc");
  }
  // Owns the technician's socket, so a test keeps this object alive for as long as the technician
  // must stay connected.
  struct Support {
    std::string id;
    std::string code;
    std::unique_ptr<TestSocket> technician;
  };
  Support start() {
    // Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    const Reply reply = http->call("POST", "/api/support/sessions", json{{"deviceId", techDevice}}, tech.token);
    EXPECT_EQ(reply.status, 200) << reply.raw;
    Support s{reply.body["session"]["id"], reply.body["session"]["code"], nullptr};
    EXPECT_GT(reply.body["session"]["expires"].get<std::int64_t>(), 0);
    s.technician = signallingSocket(reply.body["ticket"]);
    return s;
  }
  // Sends no token: the customer needs no account.
  Reply claim(const std::string &code) {
    return http->call("POST", "/api/support/claim", json{{"code", code}, {"name", "Carl"}});
  }

  Account tech;
  std::string techDevice;
};

TEST_F(SupportTest, CustomerClaimsAndConsents) {
  Support s = start();
  // The first session is still open on this device, hence 409.
  const Reply again = http->call("POST", "/api/support/sessions", json{{"deviceId", techDevice}}, tech.token);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.error(), "End an existing session before starting another.");

  const Reply claimed = claim(s.code);
  ASSERT_EQ(claimed.status, 200) << claimed.raw;
  EXPECT_EQ(claimed.body["sessionId"], s.id);
  EXPECT_EQ(claimed.body["technician"]["name"], "Tess");
  EXPECT_EQ(claimed.body["technician"]["workspace"], "Tess's workspace");
  EXPECT_EQ(claimed.body["technician"]["emailDomain"], "example.org");
  EXPECT_EQ(claimed.body["signal"]["level"], "caution") << "the technician's account is new";
  // A code is claimed once.
  EXPECT_EQ(claim(s.code).status, 404);

  auto customer = signallingSocket(claimed.body["ticket"]);
  const json request = s.technician->expect("request");
  EXPECT_EQ(request["name"], "Carl");
  EXPECT_TRUE(customer->quietFor(100)) << "the customer is not asked for approval";

  // The customer decides here, so no REST decision by the technician is needed before the relay
  // opens.
  customer->send({{"type", "consent"}, {"allow", true}});
  EXPECT_EQ(customer->expect("approved")["peer"], "Tess");
  EXPECT_EQ(s.technician->expect("approved")["peer"], "Carl");
  customer->send({{"type", "offer"}, {"sdp", "s"}, {"gen", 1}});
  EXPECT_EQ(s.technician->expect("offer")["sdp"], "s");
}

TEST_F(SupportTest, RefusedConsentAndExpiryEndTheTechniciansSession) {
  {
    // The inner block ends this session completely, which frees the device for the second start
    // below.
    Support s = start();
    const Reply claimed = claim(s.code);
    auto customer = signallingSocket(claimed.body["ticket"]);
    s.technician->expect("request");
    customer->send({{"type", "consent"}, {"allow", false}});
    // Unlike a declined join to a shared device, a refusal here ends the session for the waiting
    // side too.
    EXPECT_EQ(s.technician->expect("ended")["reason"], "denied");
    EXPECT_EQ(s.technician->waitClosed(), 1000);
    EXPECT_EQ(customer->waitClosed(), 1000);
  }
  Support s = start();
  // The code expires unclaimed, and the waiting technician is told without asking.
  ASSERT_EQ(http->call("POST", "/test/support-codes/" + s.code + "/expire").status, 200);
  EXPECT_EQ(s.technician->expect("ended")["reason"], "expired");
  const Reply late = claim(s.code);
  EXPECT_EQ(late.status, 404);
  EXPECT_EQ(late.error(), "This code is not valid or has expired. Ask your technician for a new one.");
  // A made-up code gets the same status as an expired one.
  EXPECT_EQ(claim("12345").status, 404);
}

}  // namespace
}  // namespace quvo::server::testing
