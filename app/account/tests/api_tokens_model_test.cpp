// Access tokens: the panel's loads (a later success clears an earlier failure, a failed first
// load can be retried), the deletion question and request, the creation dialog's refusal, body
// and order of scopes, the one showing of the token (kept in no preference and no keyring
// entry), and the plural of the lifetimes.

#include <gtest/gtest.h>

#include "app/account/api_tokens_model.hpp"
#include "app/account/tests/account_fixture.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Task;
using testing::Answer;
using testing::SeenRequest;

// Holds the odd cases on purpose: a scope nobody knows, a token that was never used, an id with a
// slash in it, and a number among the offered scopes.
const json kTokenList = {
    {"tokens",
     {{{"id", "t1"},
       {"name", "Backup"},
       {"prefix", "qvt_AbCd"},
       {"scopes", {"devices:read", "made:up"}},
       {"expires", 1'700'000'000'000}},
      {{"id", "t/2"}, {"name", "Report"}, {"prefix", "qvt_XyZw"}, {"scopes", {"team:read"}},
       {"expires", 1'700'000'000'000}, {"lastUsed", 1'690'000'000'000}}}},
    {"scopes", {"devices:read", "sessions:read", 7, "team:read", "audit:read"}}};

// Signs in a technician and stands in for the panel's two dialogs, recording what they were asked,
// so the model can be tested without widgets.
class ApiTokensTest : public testing::AccountFixture {
 protected:
  void SetUp() override {
    make();
    signInNow(person("technician"));
  }
  // Builds a panel model whose question is answered with `confirms`. That flag is captured by
  // value because the question is asked after this function has returned. The callbacks also hold
  // `this`, so the model must not outlive the fixture.
  std::unique_ptr<ApiTokensModel> panel(bool confirms = true) {
    ApiTokensModel::Outside outside;
    outside.confirm = [this, confirms](std::string title, std::string body,
                                       std::string confirm) -> Task<bool> {
      // Title, body and button are joined into one string, so a single comparison covers all
      // three.
      questions.push_back(title + " | " + body + " | " + confirm);
      co_return confirms;
    };
    outside.openNewToken = [this](std::vector<std::string> scopes) -> Task<bool> {
      offered = scopes;
      co_return madeOne;
    };
    return std::make_unique<ApiTokensModel>(*workspace, std::move(outside));
  }
  std::vector<std::string> questions;
  std::vector<std::string> offered;
  // What the creation dialog reports back: true means that a token was made and the list should be
  // loaded again.
  bool madeOne = true;
};

TEST_F(ApiTokensTest, RowsShowPrefixScopesAndDates) {
  answer("/api/tokens", 200, kTokenList);
  auto model = panel();
  // Nothing can be created before the first load, as the scopes to offer are not known yet.
  EXPECT_FALSE(model->createEnabled());
  quvo::async::runUntilComplete(model->load());
  ASSERT_TRUE(model->tokens());
  // The number 7 in the reply is dropped, and the other scopes keep the server's order.
  EXPECT_EQ(model->scopes(),
            (std::vector<std::string>{"devices:read", "sessions:read", "team:read", "audit:read"}));
  const auto rows = model->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Backup");
  EXPECT_EQ(rows[0].prefix, "qvt_AbCd…");
  // An unknown scope shows as it stands.
  EXPECT_EQ(rows[0].scopes, "Devices · made:up");
  // The first token has no last use in the reply, so a dash stands in its place.
  EXPECT_TRUE(rows[0].dates.ends_with(". Last used —.")) << rows[0].dates;
  EXPECT_EQ(rows[1].scopes, "Team members, if you can see them");
  EXPECT_TRUE(model->createEnabled());

  // Creating reloads the list with the offered scopes.
  quvo::async::runUntilComplete(model->create());
  EXPECT_EQ(offered, model->scopes());
  // One request from the load and one from the reload after creation.
  EXPECT_EQ(server.count("/api/tokens"), 2);
}

TEST_F(ApiTokensTest, AFailedFirstLoadCanBeRetriedAndASuccessClearsTheError) {
  answer("/api/tokens", 503, json{{"error", "The service is busy. Try again shortly."}});
  auto model = panel();
  quvo::async::runUntilComplete(model->load());
  EXPECT_FALSE(model->tokens());
  EXPECT_EQ(model->error(), "The service is busy. Try again shortly.");
  // With no list at all, a retry is offered while creation stays closed.
  EXPECT_TRUE(model->canRetry());
  EXPECT_FALSE(model->createEnabled());
  answer("/api/tokens", 200, kTokenList);
  quvo::async::runUntilComplete(model->load());
  EXPECT_FALSE(model->error());
  EXPECT_FALSE(model->canRetry());
  EXPECT_TRUE(model->createEnabled());
}

TEST_F(ApiTokensTest, DeletingAsksFirstThenSendsAndReloads) {
  answer("/api/tokens", 200, kTokenList);
  auto refusing = panel(false);
  quvo::async::runUntilComplete(refusing->load());
  quvo::async::runUntilComplete(refusing->deleteToken(refusing->rows()[1].record));
  // Comparing the whole vector also shows that the question was asked exactly once.
  EXPECT_EQ(questions, std::vector<std::string>{
                           "Delete Report? | Scripts using it stop working straight away. | Delete token"});
  // Declining must leave the server untouched, so no request seen so far may be a deletion.
  for (const auto &r : server.seen()) {
    EXPECT_NE(r.method, "DELETE");
  }

  // Answers 200 only to DELETE, so a request with the wrong method would come back as a failure.
  answers["/api/tokens/t/2"] = [](const SeenRequest &r) {
    return r.method == "DELETE" ? Answer{200, json::object()} : Answer{405, json::object()};
  };
  auto model = panel(true);
  quvo::async::runUntilComplete(model->load());
  // Counted just before the deletion because the first panel has already loaded the list too;
  // exactly one more request is then the reload.
  const int loads = server.count("/api/tokens");
  quvo::async::runUntilComplete(model->deleteToken(model->rows()[1].record));
  // The id went percent-encoded as one path step; the test server shows paths decoded.
  EXPECT_EQ(server.count("/api/tokens/t/2"), 1);
  EXPECT_EQ(server.count("/api/tokens"), loads + 1);
  EXPECT_FALSE(model->busy());

  // A failed deletion keeps the rows and shows why.
  answers["/api/tokens/t1"] = [](const SeenRequest &) {
    return Answer{404, json{{"error", "This token was not found."}}};
  };
  quvo::async::runUntilComplete(model->deleteToken(model->rows()[0].record));
  EXPECT_EQ(model->error(), "This token was not found.");
  // The rows stay as they were, since the server still has both tokens.
  EXPECT_EQ(model->rows().size(), 2u);
}

TEST_F(ApiTokensTest, CreationNeedsANameAndAScopeAndSendsScopesInTheOrderTicked) {
  NewTokenModel dialog(*workspace, {"devices:read", "sessions:read", "team:read", "audit:read"}, {});
  EXPECT_EQ(dialog.title(), "Create a token");
  // A scope is ticked but the name is only blanks. The second attempt turns this round, with a
  // good name and no scope, so each condition is tested alone.
  dialog.setName("   ");
  dialog.setTicked("devices:read", true);
  EXPECT_FALSE(quvo::async::runUntilComplete(dialog.create()));
  EXPECT_EQ(dialog.error(), "Give it a name and choose what it can read.");
  dialog.setName("Nightly report");
  dialog.setTicked("devices:read", false);
  EXPECT_FALSE(quvo::async::runUntilComplete(dialog.create()));
  // Both refusals happen in the dialog itself, before anything is sent.
  EXPECT_EQ(server.count("/api/tokens"), 0);

  // Ticking team, devices and audit, then unticking team and ticking it again, gives devices,
  // audit, team. That differs from the offered order, where team stands before audit, so a body
  // sorted by the offer would fail.
  dialog.setTicked("team:read", true);
  dialog.setTicked("devices:read", true);
  dialog.setTicked("audit:read", true);
  dialog.setTicked("team:read", false);
  dialog.setTicked("team:read", true);  // ticked again: now last
  EXPECT_EQ(dialog.body(), (json{{"name", "Nightly report"},
                                 {"scopes", {"devices:read", "audit:read", "team:read"}},
                                 {"days", 90}}));
  dialog.setDays(31);  // not offered: unchanged
  EXPECT_EQ(dialog.days(), 90);
  dialog.setDays(365);
  // The blanks around the name must be gone from the body that is sent.
  dialog.setName(" Nightly report ");

  const std::string secret = "qvt_very-secret-token-value-0123456789";
  answer("/api/tokens", 200, json{{"token", secret}});
  EXPECT_TRUE(quvo::async::runUntilComplete(dialog.create()));
  EXPECT_EQ(bodies("/api/tokens").back(),
            (json{{"name", "Nightly report"}, {"scopes", {"devices:read", "audit:read", "team:read"}},
                  {"days", 365}}));
  EXPECT_EQ(dialog.token(), secret);
  EXPECT_EQ(dialog.title(), "Save your token");
  // While the token is on show the dialog can't be dismissed by accident, as there is no second
  // chance to copy it.
  EXPECT_FALSE(dialog.closable());

  // Shown once: nothing of it reached the preferences or the keyring.
  for (const std::string &key : prefs.keys()) {
    EXPECT_EQ(key.find(secret), std::string::npos);
    const auto value = prefs.get(key);
    // A preference may hold other types, so only values that are strings are searched.
    if (const auto *text = value ? std::get_if<std::string>(&*value) : nullptr) {
      EXPECT_EQ(text->find(secret), std::string::npos) << key;
    }
  }
  for (const auto &[key, value] : keyring.entries) {
    EXPECT_EQ(value.find(secret), std::string::npos) << key;
  }
  // Closing explicitly still works and makes the model forget the token.
  dialog.close();
  EXPECT_FALSE(dialog.token());
}

TEST_F(ApiTokensTest, AReplyWithoutATokenIsAFailure) {
  NewTokenModel dialog(*workspace, {"devices:read"}, {});
  dialog.setName("x");
  dialog.setTicked("devices:read", true);
  // The reply is a success by its status, but the token is a number, so the type has to be checked
  // as well.
  answer("/api/tokens", 200, json{{"token", 5}});
  EXPECT_FALSE(quvo::async::runUntilComplete(dialog.create()));
  EXPECT_EQ(dialog.error(), "The server returned an unexpected response.");
  // After the failure the dialog is free again: there is no token to lose and no request running,
  // so it can be closed or tried once more.
  EXPECT_TRUE(dialog.closable());
  EXPECT_FALSE(dialog.saving());
}

TEST(NewTokenDays, PluralFormsOfEachLanguage) {
  EXPECT_EQ(NewTokenModel::daysLabel(1, false), "1 day");
  EXPECT_EQ(NewTokenModel::daysLabel(90, false), "90 days");
  // Arabic needs more than a singular and a plural: 3, 30 and 100 each take a different form of
  // the word for day.
  EXPECT_EQ(NewTokenModel::daysLabel(30, true), "30 يومًا");
  EXPECT_EQ(NewTokenModel::daysLabel(3, true), "3 أيام");
  EXPECT_EQ(NewTokenModel::daysLabel(100, true), "100 يوم");
}

TEST(ScopeLabels, KnownAndUnknownCodes) {
  EXPECT_EQ(scopeLabel("sessions:read", false), "Session history");
  EXPECT_EQ(scopeLabel("audit:read", false), "Activity, if you can see it");
  // An unknown code comes back unchanged, even when Arabic is asked for.
  EXPECT_EQ(scopeLabel("other:thing", true), "other:thing");
}

}  // namespace
}  // namespace quvo::app
