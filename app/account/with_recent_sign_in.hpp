#pragma once
// `withRecentSignIn`: runs a security-sensitive write; when the server answers that the
// sign-in is too old for it, shows the sign-in dialog and, once a new sign-in happened, runs
// the write once more. Any other failure, or one after the calling screen has gone, passes on.

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/core/api.hpp"
#include "app/core/api_exception.hpp"
#include "app/core/workspace.hpp"
#include "platform/async/task.hpp"

namespace quvo::app {

inline constexpr std::string_view kSignInAgainText = "Sign in again before changing security settings.";

// `shown` tells whether the calling screen is still on screen; `showAuthDialog` shows the
// sign-in dialog (a click outside may close it) and completes when it has closed.
template <typename T>
quvo::async::Task<T> withRecentSignIn(Workspace &workspace, std::function<bool()> shown,
                                      std::function<quvo::async::Task<void>()> showAuthDialog,
                                      std::function<quvo::async::Task<T>()> action) {
  std::exception_ptr first;
  try {
    co_return co_await action();
  } catch (const ApiException &error) {
    if (error.message() != kSignInAgainText || !shown()) {
      throw;
    }
    first = std::current_exception();
  }
  const std::optional<std::string> before = workspace.api().token();
  co_await showAuthDialog();
  if (!workspace.user().is_null() && workspace.api().token() != before) {
    co_return co_await action();
  }
  std::rethrow_exception(first);
}

}  // namespace quvo::app
