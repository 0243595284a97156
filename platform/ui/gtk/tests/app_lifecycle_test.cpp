#include "platform/ui/app_lifecycle.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quvo::ui {
namespace {

TEST(AppLifecycle, FollowsFocusAndVisibilityAndReportsResumeFromHidden) {
  AppLifecycle lifecycle;
  std::vector<AppLifecycleState> seen;
  int resumed = 0;
  auto a = lifecycle.changed().addListener([&](AppLifecycleState s) { seen.push_back(s); });
  auto b = lifecycle.resumed().addListener([&] { ++resumed; });

  EXPECT_EQ(lifecycle.state(), AppLifecycleState::Hidden);
  lifecycle.update(true, true);    // first shown with focus
  lifecycle.update(true, true);    // nothing changed: no notification
  lifecycle.update(true, false);   // another window took the focus
  lifecycle.update(true, true);    // focus back: active, but not a resume
  lifecycle.update(false, false);  // minimised
  lifecycle.update(true, false);   // restored without focus: a resume

  EXPECT_EQ(seen, (std::vector<AppLifecycleState>{
                      AppLifecycleState::Active, AppLifecycleState::Inactive,
                      AppLifecycleState::Active, AppLifecycleState::Hidden,
                      AppLifecycleState::Inactive}));
  EXPECT_EQ(resumed, 2);
}

}  // namespace
}  // namespace quvo::ui
