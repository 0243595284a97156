/*
 * Checks the parts of the file saver that need no dialog: reducing a suggested name to a plain
 * file name, and writing a file whole on the real file system.
 */
#include "platform/ui/gtk/gtk_file_saver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quvo::ui {
namespace {

TEST(GtkFileSaver, SuggestedNamesCannotLeaveTheChosenFolder) {
  struct Case {
    const char *name;
    const char *suggested;
    const char *safe;
  };
  // Separators and control characters each become an underscore, while dots beside other
  // characters stay, since without a separator they cannot climb folders. Non-ASCII letters pass
  // unchanged.
  const Case cases[] = {
      {"plain", "history.csv", "history.csv"},
      {"parent folder", "../../.bashrc", ".._.._.bashrc"},
      {"absolute", "/etc/passwd", "_etc_passwd"},
      {"backslash", "a\\b.txt", "a_b.txt"},
      {"control", "a\nb", "a_b"},
      {"empty", "", "file"},
      {"dot dot", "..", "file"},
      {"arabic", "سجل.txt", "سجل.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GtkFileSaver::safeFileName(c.suggested), c.safe);
  }
}

TEST(GtkFileSaver, WritesWholeAndReplacesAnExistingFile) {
  const auto dir = std::filesystem::temp_directory_path() / "quvo-file-saver-test";
  // Leftovers from an interrupted run would upset the count of directory entries below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto path = (dir / "export.txt").string();
  { std::ofstream(path) << "old content that is longer"; }
  // The new content is shorter than the old, so a write without truncation would leave a visible
  // tail.
  GtkFileSaver::writeWhole(path, {'n', 'e', 'w'});
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "new");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  EXPECT_THROW(GtkFileSaver::writeWhole((dir / "missing" / "x.txt").string(), {'x'}),
               std::runtime_error);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quvo::ui
