#pragma once
// Personal access tokens without any toolkit: the panel's list of the user's tokens with
// their deletion, and the creation dialog's form, its creation behind a recent sign-in and the
// one showing of the new token.
//
// The application keeps no token: a created one lives in `NewTokenModel` only, until the
// dialog closes. Replies that arrive after the panel or dialog closed change nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

class Workspace;

// The label of a scope code; an unknown code as it stands.
[[nodiscard]] std::string scopeLabel(std::string_view scope, bool arabic);

// One token row as the panel shows it.
struct TokenRow {
  std::string id;
  std::string name;
  // "qvt_abcd…"
  std::string prefix;
  // The scopes' labels joined by " · ".
  std::string scopes;
  // "Ends <date>. Last used <date>."
  std::string dates;
  nlohmann::json record;
};

class ApiTokensModel : public quvo::ui::ChangeNotifier {
 public:
  static constexpr int kMaxWidth = 620;
  static constexpr int kMaxHeight = 640;

  struct Outside {
    // Asks before a deletion: title, body, confirm label; true to go on.
    std::function<quvo::async::Task<bool>(std::string title, std::string body,
                                          std::string confirm)>
        confirm;
    // Opens the creation dialog with the offered scopes; true when a token was made.
    std::function<quvo::async::Task<bool>(std::vector<std::string> scopes)> openNewToken;
  };

  ApiTokensModel(Workspace &workspace, Outside outside);
  ~ApiTokensModel() override;

  [[nodiscard]] bool arabic() const;
  [[nodiscard]] const std::optional<std::vector<nlohmann::json>> &tokens() const { return tokens_; }
  [[nodiscard]] const std::vector<std::string> &scopes() const { return scopes_; }
  [[nodiscard]] bool busy() const { return busy_; }
  [[nodiscard]] bool loading() const { return loading_; }
  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }
  [[nodiscard]] std::vector<TokenRow> rows() const;
  [[nodiscard]] bool createEnabled() const { return tokens_.has_value() && !busy_; }
  // The first load failed: the panel offers to try again.
  [[nodiscard]] bool canRetry() const { return !tokens_ && error_ && !loading_; }

  [[nodiscard]] quvo::async::Task<void> load();
  [[nodiscard]] quvo::async::Task<void> deleteToken(nlohmann::json token);
  [[nodiscard]] quvo::async::Task<void> create();
  // The panel has closed.
  void close() { closed_ = true; }

 private:
  Workspace &workspace_;
  Outside outside_;
  std::optional<std::vector<nlohmann::json>> tokens_;
  std::vector<std::string> scopes_;
  bool busy_ = false;
  bool loading_ = false;
  bool closed_ = false;
  std::optional<std::string> error_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

class NewTokenModel : public quvo::ui::ChangeNotifier {
 public:
  static constexpr std::size_t kNameMaxLength = 60;
  static constexpr int kWidth = 480;
  static constexpr int kDays[] = {30, 90, 180, 365};

  struct Outside {
    // The sign-in dialog for a write that needs a recent sign-in; completes when it closes.
    std::function<quvo::async::Task<void>()> showAuthDialog;
  };

  NewTokenModel(Workspace &workspace, std::vector<std::string> offered, Outside outside);
  ~NewTokenModel() override;

  [[nodiscard]] bool arabic() const;
  [[nodiscard]] const std::vector<std::string> &offered() const { return offered_; }
  [[nodiscard]] const std::string &name() const { return name_; }
  // Longer names are cut at 60 characters.
  void setName(std::string name);
  [[nodiscard]] const std::vector<std::string> &chosen() const { return chosen_; }
  [[nodiscard]] bool ticked(const std::string &scope) const;
  // Ticking adds the scope at the end; unticking takes it out.
  void setTicked(const std::string &scope, bool on);
  [[nodiscard]] int days() const { return days_; }
  void setDays(int days);
  // "90 days", with the plural form of the language.
  [[nodiscard]] static std::string daysLabel(int days, bool arabic);
  [[nodiscard]] bool saving() const { return saving_; }
  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }
  [[nodiscard]] const std::optional<std::string> &token() const { return token_; }
  // Escape and the back gesture close the dialog only while this holds.
  [[nodiscard]] bool closable() const { return !token_ && !saving_; }
  [[nodiscard]] std::string title() const;
  [[nodiscard]] std::string createLabel() const;
  // The creation's body: the trimmed name, the scopes in the order ticked, the days.
  [[nodiscard]] nlohmann::json body() const;

  // Validates and creates; on success the token is shown. False when nothing was made.
  [[nodiscard]] quvo::async::Task<bool> create();
  // The dialog closed: the token is forgotten and late replies are dropped.
  void close();

 private:
  [[nodiscard]] quvo::async::Task<nlohmann::json> post();

  Workspace &workspace_;
  std::vector<std::string> offered_;
  Outside outside_;
  std::string name_;
  std::vector<std::string> chosen_;
  int days_ = 90;
  bool saving_ = false;
  bool closed_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> token_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
