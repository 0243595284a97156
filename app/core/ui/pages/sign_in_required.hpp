#pragma once
// What pages that need an account show while nobody is signed in: a lock, "Sign in to see
// this", why, and "Sign in", which asks the shell for its sign-in dialog. The language is the
// workspace's.

#include <functional>

#include "app/core/ui/pages/state_layout.hpp"

namespace quvo::app {

class SignInRequired : public StateLayout {
 public:
  // `openSignIn` opens the shell's sign-in dialog in sign-in (not register) mode.
  SignInRequired(bool arabic, std::function<void()> openSignIn);
};

}  // namespace quvo::app
