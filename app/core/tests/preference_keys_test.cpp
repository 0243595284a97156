/*
 * Pins the exact spelling of the preference and vault keys and the stored form of the session
 * dock. Keys are compared with literals, because a changed spelling would no longer find entries
 * saved under the old one. The dock is checked from stored text to struct, then through encode and
 * parse.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/core/preference_keys.hpp"

namespace quvo::app::prefkeys {
namespace {

TEST(PreferenceKeys, KeysCarryTheServerAddressAsHeld) {
  const std::string a = "https://quvo.example.com";
  const std::string b = "http://localhost:8080";
  EXPECT_EQ(signedOutKey(a), "signed-out.https://quvo.example.com");
  EXPECT_EQ(workspaceKey(a, "u1"), "workspace.https://quvo.example.com.u1");
  EXPECT_EQ(deviceKey(a, "u1"), "device.https://quvo.example.com.u1");
  EXPECT_EQ(enrollmentKey(a, "u1"), "device.https://quvo.example.com.u1.enrollment");
  EXPECT_EQ(wakeKey(a, "d1"), "wake.https://quvo.example.com.d1");
  EXPECT_EQ(wakeRelayKey(a, "d1"), "wake.https://quvo.example.com.d1.relay");
  EXPECT_EQ(tokenVaultKey(a), "quvo.token.https://quvo.example.com");
  // Two servers never share a key.
  std::set<std::string> keys;
  // Seven keys for each of two servers make fourteen insertions. A repeat makes insert return
  // false in second, so a clash between servers or between kinds of key fails and prints the key.
  for (const auto &server : {a, b}) {
    for (const auto &key : {signedOutKey(server), workspaceKey(server, "u1"), deviceKey(server, "u1"),
                            enrollmentKey(server, "u1"), wakeKey(server, "d1"),
                            wakeRelayKey(server, "d1"), tokenVaultKey(server)}) {
      EXPECT_TRUE(keys.insert(key).second) << key;
    }
  }
}

TEST(PreferenceKeys, SessionDock) {
  struct Case {
    const char *stored;
    SessionDock dock;
  };
  // A number outside 0 to 1 is clamped, so 7 reads as 1.0 and -1 as 0.0. A missing or wrongly
  // typed element yields the default dock as a whole.
  for (const Case &c : {
           Case{"[true,0.3]", {true, 0.3}},
           Case{"[false,1]", {false, 1.0}},
           Case{"[null,0.25]", {std::nullopt, 0.25}},
           Case{"[true,7]", {true, 1.0}},
           Case{"[true,-1]", {true, 0.0}},
           Case{"[true]", {}},
           Case{"[\"left\",0.3]", {}},
           Case{"[true,\"0.3\"]", {}},
           Case{"{}", {}},
           Case{"not json", {}},
           Case{"", {}},
       }) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(parseSessionDock(c.stored), c.dock);
  }
  SessionDock dock{false, 0.75};
  EXPECT_EQ(parseSessionDock(encodeSessionDock(dock)), dock);
  EXPECT_EQ(parseSessionDock(encodeSessionDock({})), SessionDock{});
}

}  // namespace
}  // namespace quvo::app::prefkeys
