/*
 * Derives what the root shows from the workspace on each call, so no copy of those fields can go
 * stale; the model's own state is the current session, the confirmation callback and whether a
 * screen exists. `start` ties it to the server client, whose step-up requests then arrive at
 * `confirmStepUp`.
 */
#include "app/root_model.hpp"

#include <glib.h>

#include "app/core/core_messages.hpp"
#include "app/core/host_shell.hpp"
#include "app/core/l10n.hpp"
#include "app/core/workspace.hpp"

namespace quvo::app {

std::string_view rootScreenName(RootScreen screen) {
  switch (screen) {
    case RootScreen::Loading:
      return "loading";
    case RootScreen::Onboarding:
      return "onboarding";
    case RootScreen::Pages:
      return "pages";
    case RootScreen::Session:
      return "session";
  }
  return "unknown";
}

RootModel::RootModel(Workspace &workspace, HostShell &shell)
    : workspace_(workspace), shell_(shell) {}

void RootModel::start() {
  workspace_.api().setOnStepUp([this] { return confirmStepUp(); });
  if (!workspace_.initialized()) {
    // A failed load never reaches the root: the workspace ends signed out.
    quvo::async::spawn(workspace_.initialize());
  }
}

quvo::async::Task<bool> RootModel::confirmStepUp() {
  if (!hasScreen_ || !confirm_) {
    g_message("root: an identity confirmation was asked for, but none can be shown; refused");
    co_return false;
  }
  co_return co_await confirm_(workspace_);
}

void RootModel::rebuilt() { shell_.setLanguage(workspace_.arabic()); }

// The order of the checks decides: with a current session and onboarding still due, the answer is
// `Session`, and neither is looked at before the start-up load has finished.
RootScreen RootModel::screen() const {
  if (!workspace_.initialized()) {
    return RootScreen::Loading;
  }
  if (session_ != nullptr) {
    return RootScreen::Session;
  }
  if (workspace_.needsOnboarding()) {
    return RootScreen::Onboarding;
  }
  return RootScreen::Pages;
}

bool RootModel::signedIn() const { return workspace_.user().is_object(); }

bool RootModel::arabic() const { return workspace_.arabic(); }

std::string RootModel::title() const {
  return std::string(l10nFor(workspace_.arabic()).text(msg::kAppTitle));
}

ThemeChoice RootModel::theme(bool systemDark, bool systemHighContrast) const {
  // Only darkness can be overridden by the user. With `followSystem` false, `dark` false and a
  // dark high-contrast desktop, the result is light with high contrast.
  const bool dark = workspace_.followSystem() ? systemDark : workspace_.dark();
  return {dark ? Brightness::Dark : Brightness::Light, systemHighContrast};
}

}  // namespace quvo::app
