#pragma once
// What the application root shows, without any toolkit: which screen (loading, onboarding,
// the pages or the session), the title, the text direction and the theme, all read from the
// one `Workspace`. The view rebuilds from it whenever the workspace notifies.
//
// `start` installs the identity confirmation into the server client before the start-up load
// begins, so every request of the load can already ask for it.

#include <functional>
#include <string>
#include <string_view>

#include "app/core/ui/color_scheme.hpp"
#include "platform/async/task.hpp"

namespace quvo::app {

class HostShell;
class HostedSession;
class Workspace;

enum class RootScreen { Loading, Onboarding, Pages, Session };

[[nodiscard]] std::string_view rootScreenName(RootScreen screen);

// Which of the four themes to show.
struct ThemeChoice {
  Brightness brightness = Brightness::Light;
  bool highContrast = false;
  friend bool operator==(const ThemeChoice &, const ThemeChoice &) = default;
};

class RootModel {
 public:
  // Asks the user to confirm it is them; true only when the confirmation succeeded.
  using ConfirmItIsYou = std::function<quvo::async::Task<bool>(Workspace &)>;

  RootModel(Workspace &workspace, HostShell &shell);

  // Installs the step-up handler, then starts the start-up load unless it already ran.
  void start();
  // The step-up dialog; until one is installed, and while no screen exists to show it on,
  // every step-up request is refused, so the request fails with its own failure.
  void setConfirmItIsYou(ConfirmItIsYou confirm) { confirm_ = std::move(confirm); }
  void setHasScreen(bool hasScreen) { hasScreen_ = hasScreen; }
  // The handler `start` installs into the server client.
  [[nodiscard]] quvo::async::Task<bool> confirmStepUp();

  // The session the page shell shows now, or none.
  void setCurrentSession(HostedSession *session) { session_ = session; }
  [[nodiscard]] HostedSession *currentSession() const { return session_; }

  // Run on every rebuild: tells the host shell the interface language.
  void rebuilt();

  [[nodiscard]] RootScreen screen() const;
  [[nodiscard]] bool signedIn() const;
  [[nodiscard]] bool arabic() const;
  [[nodiscard]] std::string title() const;
  // The theme: the desktop's dark preference while the user chose none, else the user's.
  [[nodiscard]] ThemeChoice theme(bool systemDark, bool systemHighContrast) const;

  [[nodiscard]] Workspace &workspace() { return workspace_; }

 private:

  Workspace &workspace_;
  HostShell &shell_;
  ConfirmItIsYou confirm_;
  bool hasScreen_ = false;
  HostedSession *session_ = nullptr;
};

}  // namespace quvo::app
