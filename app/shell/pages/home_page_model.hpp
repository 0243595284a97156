#pragma once
// The Home page: the get-help and give-help cards, recent connections, the devices summary
// and "Other ways to connect". The page starts nothing itself: every start, join and sign-in
// is one of the shell's operations, handed in as `Actions`; the typed texts live in the
// shell's `HomeForms`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/quvo_tone.hpp"
#include "app/shell/pages/home_forms.hpp"
#include "platform/ui/change_notifier.hpp"
#include "platform/ui/signal.hpp"

namespace quvo::app {

class Workspace;
class AppLocalizations;

class HomePageModel : public quvo::ui::ChangeNotifier {
 public:
  static constexpr int kCardsSideBySideWidth = 720;
  static constexpr int kMaxWidth = 1280;

  // A stored picture of a device and when it was taken (milliseconds since 1970).
  struct Thumbnail {
    std::vector<std::uint8_t> bytes;
    std::int64_t capturedAt = 0;
  };
  using ThumbnailLookup = std::function<std::optional<Thumbnail>(const std::string &deviceId)>;

  // The shell's operations; each is called only as the page's controls allow.
  struct Actions {
    std::function<void()> getHelp;
    std::function<void()> startSupport;
    std::function<void()> startHost;
    std::function<void()> joinSession;
    std::function<void(bool registering)> authDialog;
    std::function<void()> openDevices;
    std::function<void(nlohmann::json connection)> reconnect;
    std::function<void(std::string)> notice;
  };

  struct RecentRow {
    std::string id;
    std::string title;
    std::string when;
    // "Last preview ..." when a stored picture exists.
    std::optional<std::string> preview;
    // The device is among the workspace's devices: a device tile and a status.
    bool deviceKnown = false;
    std::string icon;
    std::optional<std::vector<std::uint8_t>> picture;
    std::string status;
    QuvoTone statusTone = QuvoTone::Neutral;
    std::string action;
    nlohmann::json record;
  };

  HomePageModel(Workspace &workspace, HomeForms &forms, Actions actions,
                ThumbnailLookup thumbnails = {});

  [[nodiscard]] const AppLocalizations &l10n() const;
  [[nodiscard]] bool arabic() const;
  [[nodiscard]] HomeForms &forms() { return forms_; }
  [[nodiscard]] bool busy() const;
  [[nodiscard]] bool signedIn() const;
  [[nodiscard]] static bool cardsSideBySide(int availableWidth) {
    return availableWidth >= kCardsSideBySideWidth;
  }

  [[nodiscard]] std::vector<RecentRow> recentRows() const;
  // "2 of 5 online", or none while signed out or without devices.
  [[nodiscard]] std::optional<std::string> devicesSummary() const;
  [[nodiscard]] static std::string onlineLine(const std::vector<nlohmann::json> &devices,
                                              bool arabic);
  [[nodiscard]] std::string giveHelpLabel() const;
  [[nodiscard]] std::string inviteLabel() const;
  // The name field's hint (the account's name) and its helper line.
  [[nodiscard]] std::optional<std::string> guestHint() const;
  [[nodiscard]] std::string guestHelper() const;

  [[nodiscard]] bool otherWaysOpen() const { return otherWaysOpen_; }
  void setOtherWaysOpen(bool open);
  // Asks the view to bring "Other ways to connect" into view.
  [[nodiscard]] quvo::ui::Signal<> &scrollToOtherWays() { return scrollToOtherWays_; }

  // ---- what the controls call ----
  void continueHelp();       // "Continue", Enter in "Support code"
  void giveHelp();           // the give-help card's button
  void requestConnection();  // "Request connection", Enter in "Your name"
  void invite();             // "Sign in to share your screen" / "Create a support invitation"
  void openDevices();        // "Open" of the devices summary (also while busy)
  void openRecentConnection(const nlohmann::json &record);

 private:
  [[nodiscard]] std::string accountName() const;

  Workspace &workspace_;
  HomeForms &forms_;
  Actions actions_;
  ThumbnailLookup thumbnails_;
  bool otherWaysOpen_;
  quvo::ui::Signal<> scrollToOtherWays_;
};

}  // namespace quvo::app
