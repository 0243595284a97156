/*
 * Exercises the rules behind the shared interface parts as plain functions and models, without
 * creating a window. The layout rules are probed with values on both sides of each limit, and the
 * text rules with pairs of input and expected output. The copy button model is given a fake
 * clipboard and fake timers, so a revert that takes seconds is reached by advancing the clock by
 * hand. Coroutines are driven to their end by `runUntilComplete` before their results are checked.
 * Each test builds its own objects, so none depends on the order they run in.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/ui/breakpoints.hpp"
#include "app/core/ui/confirm_request.hpp"
#include "app/core/ui/copy_button_model.hpp"
#include "app/core/ui/export_text.hpp"
#include "app/core/ui/format_code.hpp"
#include "app/core/ui/list_row_layout.hpp"
#include "app/core/ui/text_direction.hpp"
#include "platform/async/ops.hpp"
#include "platform/ui/text_clipboard.hpp"

namespace quvo::app {
namespace {

// Existing spaces are dropped first and the rest is cut from the left, so a short group ends up
// last: "12345" becomes "123 45". The Arabic digits take two bytes each in UTF-8, so that case
// fails if groups are counted in bytes.
TEST(FormatCode, GroupsOfThreeAfterRemovingSpaces) {
  struct Case {
    const char *in;
    const char *out;
  };
  const Case cases[] = {
      {"12 34 56 789", "123 456 789"}, {"123456789", "123 456 789"}, {"12345", "123 45"},
      {"1234", "123 4"},               {"", ""},                     {"   ", ""},
      {"ab", "ab"},                    {"١٢٣٤", "١٢٣ ٤"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(formatCode(c.in), c.out);
  }
}

// A width equal to the breakpoint still counts as wide: 560 keeps one line and 559 folds.
TEST(ListRowLayout, FoldsBelowItsBreakpoint) {
  const ListRowLayout wide = ListRowLayout::at(560, 560, false, true, true);
  EXPECT_FALSE(wide.narrow);
  EXPECT_TRUE(wide.statusInline);
  EXPECT_TRUE(wide.trailingInline);
  EXPECT_FALSE(wide.hasFoldedLine);
  EXPECT_TRUE(wide.centred);

  const ListRowLayout narrow = ListRowLayout::at(559, 560, false, true, true);
  EXPECT_TRUE(narrow.narrow);
  EXPECT_FALSE(narrow.statusInline);
  EXPECT_FALSE(narrow.trailingInline);
  EXPECT_TRUE(narrow.statusFolded);
  EXPECT_TRUE(narrow.trailingFolded);
  EXPECT_TRUE(narrow.hasFoldedLine);
  EXPECT_FALSE(narrow.centred);

  // Only the third argument differs from `narrow`: it keeps the trailing part on the first line
  // while the status still folds, and the row stays centred.
  const ListRowLayout kept = ListRowLayout::at(559, 560, true, true, true);
  EXPECT_TRUE(kept.trailingInline);
  EXPECT_FALSE(kept.trailingFolded);
  EXPECT_TRUE(kept.statusFolded);
  EXPECT_TRUE(kept.centred);

  // Nothing to fold: no folded line even when narrow.
  EXPECT_FALSE(ListRowLayout::at(300, 560, false, false, false).hasFoldedLine);
}

// A limit belongs to the larger side, so 599 is compact and 600 is not. For `fillsScreen` either
// dimension is enough: 800 by 479 fills because of its height, 599 by 900 because of its width.
TEST(Breakpoints, WindowAndHeadingRules) {
  EXPECT_TRUE(Breakpoints::compact(599));
  EXPECT_FALSE(Breakpoints::compact(600));
  EXPECT_TRUE(Breakpoints::fillsScreen(800, 479));
  EXPECT_FALSE(Breakpoints::fillsScreen(800, 480));
  EXPECT_TRUE(Breakpoints::fillsScreen(599, 900));
  EXPECT_FALSE(Breakpoints::headingTrailingBeside(679));
  EXPECT_TRUE(Breakpoints::headingTrailingBeside(680));
  EXPECT_TRUE(Breakpoints::headingSmallTitle(499));
  EXPECT_FALSE(Breakpoints::headingSmallTitle(500));
  EXPECT_EQ(Breakpoints::pagePadding(599), 16);
  EXPECT_EQ(Breakpoints::pagePadding(600), 32);
}

// A clipboard whose answer the test decides; every call is counted.
class FakeClipboard final : public ui::TextClipboard {
 public:
  async::Task<void> setText(std::string text) override {
    // Counted before the refusal, so a refused write still shows in `writes` while `last` keeps
    // its earlier text.
    ++writes;
    if (refuse) {
      throw std::runtime_error("clipboard refused");
    }
    last = std::move(text);
    co_return;
  }
  async::Task<std::optional<std::string>> text() override { co_return last; }

  std::string last;
  int writes = 0;
  bool refuse = false;
};

TEST(CopyButtonModel, ResultRevertsThreeSecondsAfterTheLastPress) {
  // The clipboard and the timers are declared before the model that is given them, so they are
  // destroyed after it.
  FakeClipboard clipboard;
  async::FakeTimers timers;
  CopyButtonModel model(clipboard, timers, "123 456 789", "Copy code");
  EXPECT_EQ(model.shownText(), "Copy code");

  async::runUntilComplete(model.copy());
  EXPECT_EQ(clipboard.last, "123 456 789");
  EXPECT_EQ(model.result(), CopyButtonModel::Result::Succeeded);
  EXPECT_EQ(model.shownText(), "Copied");
  EXPECT_TRUE(model.liveRegion());

  // The presses are at 0 ms and 2000 ms. The next two steps reach 4999 ms and 5000 ms, so the
  // result may only revert 3000 ms after the second press; a timer left from the first one would
  // have cleared it at 3000 ms.
  timers.advance(std::chrono::milliseconds(2000));
  async::runUntilComplete(model.copy());  // second press 2 s after the first
  timers.advance(std::chrono::milliseconds(2999));
  EXPECT_EQ(model.shownText(), "Copied");  // 5 s after the first, still shown
  timers.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(model.result(), CopyButtonModel::Result::None);
  EXPECT_EQ(model.shownText(), "Copy code");
  EXPECT_FALSE(model.liveRegion());
  EXPECT_EQ(clipboard.writes, 2);
}

TEST(CopyButtonModel, RefusedClipboardTellsHowToCopyByHandInTheLanguage) {
  FakeClipboard clipboard;
  clipboard.refuse = true;
  async::FakeTimers timers;
  CopyButtonModel model(clipboard, timers, "x", "Copy");
  int notified = 0;
  auto subscription = model.addListener([&] { ++notified; });
  async::runUntilComplete(model.copy());
  EXPECT_EQ(model.result(), CopyButtonModel::Result::Failed);
  EXPECT_FALSE(model.showsCheckIcon());
  EXPECT_EQ(model.shownText(), "Couldn’t copy. Select it by hand.");
  // The language changes while the failure is showing: the message is translated at once, without
  // another press. The caller's own label, "Copy", comes back as it was given.
  model.setArabic(true);
  EXPECT_EQ(model.shownText(), "تعذّر النسخ، حدّد النص وانسخه يدويًا.");
  timers.advance(std::chrono::milliseconds(3000));
  EXPECT_EQ(model.shownText(), "Copy");
  // Three changes follow the subscription: the failed copy, the switch of language and the revert
  // after 3000 ms. An extra or a missing notification breaks the count.
  EXPECT_EQ(notified, 3);
}

TEST(CopyButtonModel, RemovedButtonCancelsItsTimer) {
  FakeClipboard clipboard;
  async::FakeTimers timers;
  {
    CopyButtonModel model(clipboard, timers, "x", "Copy");
    async::runUntilComplete(model.copy());
    EXPECT_EQ(timers.pending(), 1U);
  }
  EXPECT_EQ(timers.pending(), 0U);
  // Runs past the 3000 ms at which the revert was due, when a callback left behind would reach a
  // model that no longer exists.
  timers.advance(std::chrono::milliseconds(5000));
}

// `make` takes the body first, then the confirm label, then the title. The second request sets
// both flags, which turns the cancel label Arabic and the confirm button destructive.
TEST(ConfirmRequest, CancelFirstAndFocusedConfirmFilledInErrorColoursWhenDestructive) {
  const ConfirmRequest plain = ConfirmRequest::make("Body", "Remove", "Remove member?", false, false);
  EXPECT_EQ(plain.title, "Remove member?");
  EXPECT_EQ(plain.body, "Body");
  EXPECT_EQ(plain.buttons[0].role, ConfirmRequest::Role::Cancel);
  EXPECT_EQ(plain.buttons[0].label, "Cancel");
  EXPECT_TRUE(plain.buttons[0].focused);
  EXPECT_EQ(plain.buttons[1].role, ConfirmRequest::Role::Confirm);
  EXPECT_EQ(plain.buttons[1].label, "Remove");
  EXPECT_EQ(plain.buttons[1].style, ConfirmRequest::Style::Filled);
  EXPECT_FALSE(plain.buttons[1].focused);

  const ConfirmRequest arabic = ConfirmRequest::make("نص", "حذف", "حذف؟", true, true);
  EXPECT_EQ(arabic.buttons[0].label, "إلغاء");
  EXPECT_EQ(arabic.buttons[1].style, ConfirmRequest::Style::FilledDestructive);
}

TEST(ExportText, SavedCancelledAndFailedGiveTheirNotices) {
  std::vector<std::uint8_t> written;
  std::string name;
  // The captures live in the lambda object and not in the coroutine's frame, so the callable has
  // to stay alive until the task has finished.
  SaveLocalFile saves = [&](std::string n, std::vector<std::uint8_t> bytes) -> async::Task<bool> {
    name = std::move(n);
    written = std::move(bytes);
    co_return true;
  };
  auto notice = async::runUntilComplete(exportTextNotice(saves, true, "history.csv", "قوفو,1"));
  EXPECT_EQ(notice, std::optional<std::string>("حُفظ الملف المُصدَّر."));
  EXPECT_EQ(name, "history.csv");
  EXPECT_EQ(std::string(written.begin(), written.end()), "قوفو,1");

  SaveLocalFile cancels = [](std::string, std::vector<std::uint8_t>) -> async::Task<bool> {
    co_return false;
  };
  EXPECT_EQ(async::runUntilComplete(exportTextNotice(cancels, false, "a.txt", "x")), std::nullopt);

  SaveLocalFile fails = [](std::string, std::vector<std::uint8_t>) -> async::Task<bool> {
    throw std::runtime_error("No space left on device");
    // Not reached, but it makes the lambda a coroutine; without it the call itself would throw
    // instead of returning a task that fails.
    co_return true;
  };
  EXPECT_EQ(async::runUntilComplete(exportTextNotice(fails, false, "a.txt", "x")),
            std::optional<std::string>("No space left on device"));
}

// The emoji, the flag and the marked letter each consist of several code points and must come out
// whole. Upper-casing changes the letter and keeps its mark, and an empty name gives "?".
TEST(TextFacts, AvatarInitialKeepsWholeGraphemes) {
  struct Case {
    const char *name;
    const char *in;
    const char *out;
  };
  const Case cases[] = {
      {"empty", "", "?"},
      {"latin", "sam", "S"},
      {"arabic", "سامي", "س"},
      {"combined emoji", "👩‍💻 Dana", "👩‍💻"},
      {"flag", "🇯🇴x", "🇯🇴"},
      {"mark", "e\xCC\x81mile", "E\xCC\x81"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(avatarInitial(c.in), c.out);
  }
}

// Three Arabic words around one Latin word read right to left, while seven Latin words before one
// Arabic word do not. Text with no letters, or no text, falls back to left to right.
TEST(TextFacts, TypedTextDirectionFollowsItsWords) {
  EXPECT_TRUE(estimateRtl("مرحبا بالعالم"));
  EXPECT_FALSE(estimateRtl("Hello world"));
  EXPECT_TRUE(estimateRtl("تم إصلاح VPN اليوم"));
  EXPECT_FALSE(estimateRtl("Fixed the VPN and the printer today مرحبا"));
  EXPECT_FALSE(estimateRtl("12345"));
  EXPECT_FALSE(estimateRtl(""));
}

}  // namespace
}  // namespace quvo::app
