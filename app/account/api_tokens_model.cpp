/*
 * Loads the user's access tokens, deletes them and creates new ones, telling listeners after each
 * change of state. The panel's model asks before deleting and opens the creation dialog through
 * callbacks, then reloads the list from the server instead of editing it locally. The dialog's
 * model checks the form, posts it behind a recent sign-in and holds the new token until it closes.
 * Both work in coroutines that can outlive their object, so each takes a weak pointer to life_
 * before waiting and tests it afterwards, before touching any member.
 */
#include "app/account/api_tokens_model.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include "app/account/api_tokens_messages.hpp"
#include "app/account/with_recent_sign_in.hpp"
#include "app/core/api.hpp"
#include "app/core/api_exception.hpp"
#include "app/core/json_fields.hpp"
#include "app/core/l10n.hpp"
#include "app/core/labels.hpp"
#include "app/core/workspace.hpp"
#include "platform/text/utf16.hpp"
#include "platform/text/trim.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using wire::textOf;

// The plural category of a count in the language ("one", "two", "few", "many", "other").
std::string pluralCategory(int count, bool arabic) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(
      icu::PluralRules::forLocale(icu::Locale(arabic ? "ar" : "en"), status));
  // Falls back to "other", the category that every language has, so a failure in ICU still yields
  // a usable label.
  if (U_FAILURE(status) || !rules) {
    return "other";
  }
  std::string out;
  rules->select(static_cast<int32_t>(count)).toUTF8String(out);
  return out;
}

// "Delete <name>?" (outside the coroutine: GCC 12 mistranslates braced lists inside one).
std::string deleteTitle(const json &token, bool arabic) {
  return l10nFor(arabic).format(msg::kDeleteTokenTitle, {textOf(token, "name").value_or("")});
}

}  // namespace

// Matches the whole code exactly: "devices:read" becomes "Devices", while an unknown code is
// returned unchanged, so a scope added on the server still shows up.
std::string scopeLabel(std::string_view scope, bool arabic) {
  struct Entry {
    std::string_view code;
    const Message *label;
  };
  static constexpr Entry kLabels[] = {{"devices:read", &msg::kScopeDevices},
                                      {"sessions:read", &msg::kScopeSessions},
                                      {"team:read", &msg::kScopeTeam},
                                      {"audit:read", &msg::kScopeAudit}};
  for (const Entry &entry : kLabels) {
    if (entry.code == scope) {
      return std::string(l10nFor(arabic).text(*entry.label));
    }
  }
  return std::string(scope);
}

// ---- the panel ----

ApiTokensModel::ApiTokensModel(Workspace &workspace, Outside outside)
    : workspace_(workspace), outside_(std::move(outside)) {}

// Does not call close(). Destroying life_ is what tells a waiting coroutine that the object is
// gone.
ApiTokensModel::~ApiTokensModel() = default;

bool ApiTokensModel::arabic() const { return workspace_.arabic(); }

std::vector<TokenRow> ApiTokensModel::rows() const {
  std::vector<TokenRow> out;
  // A list not yet loaded gives the same empty result as a user without tokens; tokens() tells the
  // two apart.
  if (!tokens_) {
    return out;
  }
  const bool ar = arabic();
  const AppLocalizations &l10n = l10nFor(ar);
  for (const json &token : *tokens_) {
    TokenRow row;
    // The full record travels with the row, since deleteToken() takes such a record and reads the
    // name and id from it.
    row.record = token;
    row.id = textOf(token, "id").value_or("");
    row.name = textOf(token, "name").value_or("");
    row.prefix = textOf(token, "prefix").value_or("") + "…";
    if (const json *scopes = wire::member(token, "scopes"); scopes && scopes->is_array()) {
      for (const json &scope : *scopes) {
        if (!scope.is_string()) {
          continue;
        }
        // The separator goes before every label but the first, so two scopes read "Devices ·
        // Session history" and skipped entries leave no gap.
        if (!row.scopes.empty()) {
          row.scopes += " · ";
        }
        row.scopes += scopeLabel(scope.get<std::string>(), ar);
      }
    }
    const json *expires = wire::member(token, "expires");
    const json *lastUsed = wire::member(token, "lastUsed");
    // A missing date is passed on as JSON null, so dateLabel decides how it reads.
    row.dates = l10n.format(msg::kTokenEnds, {dateLabel(expires ? *expires : json(), ar),
                                              dateLabel(lastUsed ? *lastUsed : json(), ar)});
    out.push_back(std::move(row));
  }
  return out;
}

quvo::async::Task<void> ApiTokensModel::load() {
  if (closed_) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  loading_ = true;
  notifyListeners();
  std::optional<std::string> failure;
  json reply;
  try {
    reply = co_await workspace_.api().request("GET", "/api/tokens");
  } catch (const std::exception &error) {
    failure = errorText(error, workspace_.arabic());
  }
  // The order of the test matters: closed_ is a member and may be read only once life has shown
  // that the object still exists.
  if (life.expired() || closed_) {
    co_return;
  }
  loading_ = false;
  if (failure) {
    error_ = failure;
  } else {
    // The reply is unpacked into locals first, so a malformed one sets the error and leaves the
    // previous list and scopes in place.
    std::vector<json> tokens;
    try {
      tokens = Api::rows(reply, "tokens");
    } catch (const std::exception &error) {
      error_ = errorText(error, workspace_.arabic());
      notifyListeners();
      co_return;
    }
    std::vector<std::string> scopes;
    if (const json *offered = wire::member(reply, "scopes"); offered && offered->is_array()) {
      for (const json &scope : *offered) {
        if (scope.is_string()) {
          scopes.push_back(scope.get<std::string>());
        }
      }
    }
    tokens_ = std::move(tokens);
    scopes_ = std::move(scopes);
    // A list that loaded is current: an older failure no longer applies.
    error_.reset();
  }
  notifyListeners();
}

// The record is taken by value, because the coroutine still needs it after the caller's copy may
// be gone.
quvo::async::Task<void> ApiTokensModel::deleteToken(json token) {
  if (busy_ || closed_) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  const bool ar = arabic();
  if (!outside_.confirm) {
    co_return;
  }
  const bool confirmed = co_await outside_.confirm(deleteTitle(token, ar),
                                                   std::string(l10nFor(ar).text(msg::kDeleteTokenBody)),
                                                   std::string(l10nFor(ar).text(msg::kDeleteToken)));
  // The panel can close while the question is open, so a yes counts only if the model is still
  // there.
  if (!confirmed || life.expired() || closed_) {
    co_return;
  }
  busy_ = true;
  error_.reset();
  notifyListeners();
  const std::string path = "/api/tokens/" + pathSegment(textOf(token, "id").value_or(""));
  try {
    (void)co_await workspace_.api().request("DELETE", path);
    if (life.expired() || closed_) {
      co_return;
    }
    // busy_ stays set during the reload, which keeps createEnabled() false until the new list is
    // in. A failed reload does not throw here: load() puts the failure in error_ itself.
    co_await load();
  } catch (const std::exception &error) {
    if (life.expired() || closed_) {
      co_return;
    }
    error_ = errorText(error, ar);
  }
  if (life.expired() || closed_) {
    co_return;
  }
  busy_ = false;
  notifyListeners();
}

quvo::async::Task<void> ApiTokensModel::create() {
  // Needs a loaded list, because the scopes to offer arrive in the same reply.
  if (!createEnabled() || !outside_.openNewToken || closed_) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  const bool made = co_await outside_.openNewToken(scopes_);
  if (made && !life.expired() && !closed_) {
    co_await load();
  }
}

// ---- the creation dialog ----

NewTokenModel::NewTokenModel(Workspace &workspace, std::vector<std::string> offered, Outside outside)
    : workspace_(workspace), offered_(std::move(offered)), outside_(std::move(outside)) {}

// Closing here as well means the token is cleared even when the owner never called close().
NewTokenModel::~NewTokenModel() { close(); }

bool NewTokenModel::arabic() const { return workspace_.arabic(); }

void NewTokenModel::setName(std::string name) {
  // Length is counted in UTF-16 units, not bytes or visible characters. The comparison comes after
  // the cut: with 60 plain letters stored, typing one more gives the same name and no
  // notification.
  if (quvo::text::utf16Length(name) > kNameMaxLength) {
    name = quvo::text::truncateUtf16(name, kNameMaxLength);
  }
  if (name != name_) {
    name_ = std::move(name);
    notifyListeners();
  }
}

bool NewTokenModel::ticked(const std::string &scope) const {
  return std::find(chosen_.begin(), chosen_.end(), scope) != chosen_.end();
}

// A scope is held at most once, and a call that changes nothing returns without notifying.
void NewTokenModel::setTicked(const std::string &scope, bool on) {
  auto at = std::find(chosen_.begin(), chosen_.end(), scope);
  if (on && at == chosen_.end()) {
    chosen_.push_back(scope);
  } else if (!on && at != chosen_.end()) {
    chosen_.erase(at);
  } else {
    return;
  }
  notifyListeners();
}

void NewTokenModel::setDays(int days) {
  // Values outside kDays are ignored: 60 leaves the current choice as it is.
  if (std::find(std::begin(kDays), std::end(kDays), days) != std::end(kDays) && days != days_) {
    days_ = days;
    notifyListeners();
  }
}

std::string NewTokenModel::daysLabel(int days, bool arabic) {
  // For 30, English gives "other" and "30 days", while Arabic gives "many" and "30 يومًا".
  const std::string category = pluralCategory(days, arabic);
  const Message &form = category == "one"   ? msg::kDayOne
                        : category == "two" ? msg::kDayTwo
                        : category == "few" ? msg::kDayFew
                        : category == "many" ? msg::kDayMany
                                             : msg::kDayOther;
  return l10nFor(arabic).format(form, {std::to_string(days)});
}

std::string NewTokenModel::title() const {
  return std::string(l10nFor(arabic()).text(token_ ? msg::kSaveYourToken : msg::kCreateAToken));
}

std::string NewTokenModel::createLabel() const {
  return std::string(l10nFor(arabic()).text(saving_ ? msg::kTokenSaving : msg::kTokenCreate));
}

json NewTokenModel::body() const {
  json body = json::object();
  body["name"] = quvo::text::trimmed(name_);
  body["scopes"] = chosen_;
  body["days"] = days_;
  return body;
}

// The body is built when this runs, from the form as it stands then.
quvo::async::Task<json> NewTokenModel::post() {
  co_return co_await workspace_.api().request("POST", "/api/tokens", body());
}

quvo::async::Task<bool> NewTokenModel::create() {
  // Refuses a second creation while one is under way or once a token is held, so a repeated press
  // cannot make two.
  if (saving_ || closed_ || token_) {
    co_return false;
  }
  const bool ar = arabic();
  // Checked before any request; a name of spaces counts as empty because it is trimmed first.
  if (quvo::text::trimmed(name_).empty() || chosen_.empty()) {
    error_ = std::string(l10nFor(ar).text(msg::kNameAndScopes));
    notifyListeners();
    co_return false;
  }
  saving_ = true;
  error_.reset();
  notifyListeners();
  std::weak_ptr<int> life = life_;
  std::optional<std::string> failure;
  std::optional<std::string> token;
  try {
    // Holds its own copy of the weak pointer and tests it first, so it can be called after the
    // model is destroyed without reading closed_.
    std::function<bool()> shown = [life, this] { return !life.expired() && !closed_; };
    std::function<quvo::async::Task<void>()> dialog = outside_.showAuthDialog;
    // Calling an empty std::function throws, so a missing dialog is replaced by one that completes
    // at once.
    if (!dialog) {
      dialog = []() -> quvo::async::Task<void> { co_return; };
    }
    std::function<quvo::async::Task<json>()> action = [this] { return post(); };
    json reply = co_await withRecentSignIn<json>(workspace_, shown, dialog, action);
    token = textOf(reply, "token");
    // A reply without a token text is treated as a failure, and the throw sends it down the same
    // path as a failed request.
    if (!token) {
      throw ApiException("The server returned an unexpected response.", 502);
    }
  } catch (const std::exception &error) {
    failure = errorText(error, ar);
  }
  // Nothing is stored after closing, so a late reply cannot bring a token back into a closed
  // dialog.
  if (life.expired() || closed_) {
    co_return false;
  }
  saving_ = false;
  if (failure) {
    error_ = failure;
  } else {
    token_ = token;
  }
  notifyListeners();
  co_return token_.has_value();
}

// May run twice, once from the owner and again from the destructor; the second time there is no
// token left to clear.
void NewTokenModel::close() {
  closed_ = true;
  // The token is shown once: nothing of it is kept past the dialog.
  if (token_) {
    std::fill(token_->begin(), token_->end(), '\0');
    token_.reset();
  }
}

}  // namespace quvo::app
