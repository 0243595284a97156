/*
 * Sends text through the real clipboard of the default display, replacing what it held. The Arabic
 * letters take several bytes each, so a length counted in characters would cut the text.
 */
#include "platform/ui/gtk/gtk_text_clipboard.hpp"

#include "platform/async/ops.hpp"
#include "platform/ui/gtk/tests/gtk_test_env.hpp"

namespace quvo::ui {
namespace {

TEST(GtkTextClipboard, TextPutOnTheClipboardReadsBack) {
  QUVO_REQUIRE_DISPLAY();
  GtkTextClipboard clipboard;
  async::runUntilComplete(clipboard.setText("123 456 789 قوفو"));
  std::optional<std::string> read = async::runUntilComplete(clipboard.text());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, "123 456 789 قوفو");
}

}  // namespace
}  // namespace quvo::ui
