/*
 * Tests the file-backed store on real temporary folders, then runs one shared contract against
 * both the file and the memory store. The file tests write through one FilePreferences and often
 * open a second one on the same folder, so that the second can only know what reached the disk. A
 * fixture gives each of these tests its own root and collects the store's log warnings, which lets
 * a test count them. Damage, failed writes and environment variables are set up by hand and
 * checked for what stays unchanged as well as for what is returned.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/prefs/atomic_file.hpp"
#include "platform/prefs/file_preferences.hpp"
#include "platform/prefs/memory_preferences.hpp"

namespace quvo::prefs {
namespace {

namespace fs = std::filesystem;

// Collects the warnings of the store's log domain for the life of the fixture.
class WarningCapture {
public:
  // GLib keeps the address of this object as user data, so the object has to stay where it is
  // until the destructor removes the handler.
  WarningCapture() {
    handler_ = g_log_set_handler("quvo-prefs", G_LOG_LEVEL_WARNING, &WarningCapture::onLog, this);
  }
  ~WarningCapture() { g_log_remove_handler("quvo-prefs", handler_); }
  // A copy would hold the same handler id and remove it a second time, while new messages still
  // went to the first object.
  WarningCapture(const WarningCapture &) = delete;
  WarningCapture &operator=(const WarningCapture &) = delete;

  const std::vector<std::string> &messages() const { return messages_; }

private:
  // Static because GLib calls a plain function pointer; the object comes back through the last
  // argument. The text is copied, as GLib owns the message only for the length of the call.
  static void onLog(const gchar *, GLogLevelFlags, const gchar *message, gpointer self) {
    static_cast<WarningCapture *>(self)->messages_.emplace_back(message);
  }
  guint handler_ = 0;
  std::vector<std::string> messages_;
};

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, the same as an
// empty file.
std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const fs::path &path, const std::string &contents) {
  fs::create_directories(path.parent_path());
  // The unnamed stream closes at the end of this statement, so the contents are written out before
  // a test opens the file.
  std::ofstream(path, std::ios::binary) << contents;
}

std::vector<std::string> folderEntries(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a list.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a fresh root. The folder below it is named but not created, so a test can watch
// the first write create it.
class TempFolder : public ::testing::Test {
protected:
  void SetUp() override {
    // A writable array rather than a pointer to a literal, because mkdtemp replaces the X
    // characters in place.
    char pattern[] = "/tmp/quvo-prefs-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ / "config" / "quvo-remote";
  }
  void TearDown() override {
    // With an error code the removal does not throw on a file system error, so a failed cleanup
    // does not fail the test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path file() const { return folder_ / "preferences.json"; }

  fs::path root_;
  fs::path folder_;
  WarningCapture warnings_;
};

// One value of every type, with the awkward corners of each.
struct Case {
  const char *name;
  std::string key;
  Value value;
};

// Each case has its own key, so all of them can be stored together and the number of keys compared
// with the number of cases.
std::vector<Case> everyType() {
  return {
      {"bool true", "dark", Value(true)},
      {"bool false", "arabic", Value(false)},
      {"int zero", "n.zero", Value(std::int64_t{0})},
      {"int max", "n.max", Value(std::numeric_limits<std::int64_t>::max())},
      {"int min", "n.min", Value(std::numeric_limits<std::int64_t>::min())},
      {"double whole", "d.whole", Value(5.0)},
      {"double negative zero", "d.negzero", Value(-0.0)},
      {"double fraction", "d.frac", Value(0.1)},
      {"double tiny", "d.tiny", Value(std::numeric_limits<double>::denorm_min())},
      {"double huge", "d.huge", Value(std::numeric_limits<double>::max())},
      {"string empty", "s.empty", Value(std::string())},
      {"string json-looking", "session.dock", Value(std::string("[true,0.5]"))},
      {"string escapes", "s.esc", Value(std::string("quote\" back\\ nl\n tab\t nul\x01"))},
      {"string unicode", "s.uni", Value(std::string("مرحبا 😀 é"))},
      {"list empty", "l.empty", Value(StringList{})},
      {"list", "session.keyboard.pins.linux",
       Value(StringList{"ControlLeft+AltLeft+KeyT", "F5", "", "ü😀"})},
      {"unicode key with dots", "wake.https://مثال.example/.dev-1.relay", Value(true)},
  };
}

TEST_F(TempFolder, EveryTypeSurvivesARestart) {
  {
    // The inner block destroys this store before the next one opens, so the values below have to
    // come from the file.
    FilePreferences prefs(folder_);
    for (const Case &c : everyType()) {
      SCOPED_TRACE(c.name);
      EXPECT_TRUE(prefs.set(c.key, c.value));
      EXPECT_EQ(prefs.get(c.key), c.value);
    }
  }
  FilePreferences reopened(folder_);
  for (const Case &c : everyType()) {
    SCOPED_TRACE(c.name);
    auto value = reopened.get(c.key);
    ASSERT_TRUE(value.has_value());
    // Guards against a whole double such as 5.0 coming back as the integer 5.
    EXPECT_EQ(value->index(), c.value.index()) << "the type must survive, not only the value";
    EXPECT_EQ(*value, c.value);
    // -0.0 equals 0.0, so the comparison above would miss a lost sign; the sign bit shows it.
    if (const double *d = std::get_if<double>(&c.value)) {
      EXPECT_EQ(std::signbit(std::get<double>(*value)), std::signbit(*d));
    }
  }
  // Catches keys that were added or merged, which looking up the known keys would not reveal.
  EXPECT_EQ(reopened.keys().size(), everyType().size());
  EXPECT_TRUE(warnings_.messages().empty());
}

TEST_F(TempFolder, TypedAccessorsGiveNothingForAnotherType) {
  FilePreferences prefs(folder_);
  ASSERT_TRUE(prefs.setInt("count", 3));
  ASSERT_TRUE(prefs.setString("name", "x"));
  EXPECT_EQ(prefs.getInt("count"), 3);
  EXPECT_EQ(prefs.getBool("count"), std::nullopt);
  EXPECT_EQ(prefs.getDouble("count"), std::nullopt);
  EXPECT_EQ(prefs.getString("count"), std::nullopt);
  EXPECT_EQ(prefs.getStringList("name"), std::nullopt);
  // The key exists but holds the integer 3, so the fallback is returned; 3 is not read as true.
  EXPECT_TRUE(prefs.getBool("count", true));
  EXPECT_EQ(prefs.getString("missing", "fallback"), "fallback");
  EXPECT_EQ(prefs.getInt("missing", -7), -7);
  EXPECT_EQ(prefs.getDouble("missing", 0.5), 0.5);
  EXPECT_TRUE(prefs.contains("count"));
  EXPECT_FALSE(prefs.contains("missing"));
}

TEST_F(TempFolder, RemoveIsStoredAndAbsentKeysAreFine) {
  {
    FilePreferences prefs(folder_);
    ASSERT_TRUE(prefs.setBool("signed-out.https://a", true));
    ASSERT_TRUE(prefs.setBool("signed-out.https://b", true));
    EXPECT_TRUE(prefs.remove("signed-out.https://a"));
    // Removing a key that was not set succeeds, because the result says that the key is absent
    // afterwards.
    EXPECT_TRUE(prefs.remove("never.set"));
    EXPECT_FALSE(prefs.contains("signed-out.https://a"));
  }
  FilePreferences reopened(folder_);
  // The removal has to reach the disk too; otherwise the first key would be back after reopening.
  EXPECT_EQ(reopened.keys(), std::vector<std::string>{"signed-out.https://b"});
}

TEST_F(TempFolder, MissingFolderIsCreatedPrivateByTheFirstWrite) {
  FilePreferences prefs(folder_);
  EXPECT_FALSE(fs::exists(folder_)) << "reading alone must not create anything";
  EXPECT_TRUE(prefs.keys().empty());
  ASSERT_TRUE(prefs.setString("server", "https://quvo.example"));
  struct stat info {};
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: the folder is open to
  // its owner alone, and so is the file below.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Twenty overwrites and a removal must not leave temporary files behind. The file itself stays
// even when its last key is gone.
TEST_F(TempFolder, WritesLeaveOnlyTheFile) {
  FilePreferences prefs(folder_);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(prefs.setInt("counter", i));
  }
  ASSERT_TRUE(prefs.remove("counter"));
  EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{"preferences.json"});
}

TEST_F(TempFolder, CustomFileName) {
  FilePreferences prefs(folder_, "other.json");
  ASSERT_TRUE(prefs.setBool("k", true));
  EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{"other.json"});
  EXPECT_EQ(prefs.path(), folder_ / "other.json");
}

// Each kind of damage goes through the same steps: open and read as empty, check that the bytes
// are untouched, then write and reopen.
TEST_F(TempFolder, DamagedFileReadsEmptyWarnsOnceAndStaysUntilTheNextWrite) {
  struct Damage {
    const char *name;
    std::string contents;
  };
  // The contents with a leading zero byte are given an explicit length of 9, two control bytes and
  // seven letters, because a plain literal would end at the zero.
  const Damage damages[] = {
      {"truncated", "{\"dark\": tr"},
      {"not json", std::string("\x00\x01garbage", 9)},
      {"empty file", ""},
      {"array at the top", "[1, 2, 3]"},
      {"invalid utf-8 in a string", "{\"k\": \"\xff\xfe\"}"},
  };
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.name);
    writeFile(file(), d.contents);
    // Warnings pile up over the loop, so each case compares with the count at its own start.
    std::size_t before = warnings_.messages().size();

    FilePreferences prefs(folder_);
    EXPECT_TRUE(prefs.keys().empty());
    EXPECT_FALSE(prefs.getBool("dark").has_value());
    EXPECT_TRUE(prefs.remove("dark"));  // nothing to remove: not a write
    // Opening, listing, reading and removing together add just one warning.
    EXPECT_EQ(warnings_.messages().size(), before + 1);
    EXPECT_EQ(readFile(file()), d.contents) << "reading must not touch a damaged file";

    ASSERT_TRUE(prefs.setBool("dark", true));
    FilePreferences reopened(folder_);
    EXPECT_EQ(reopened.keys(), std::vector<std::string>{"dark"});
    EXPECT_EQ(reopened.getBool("dark"), true);
    // The write replaced the damaged contents, so reopening has nothing to warn about.
    EXPECT_EQ(warnings_.messages().size(), before + 1);
  }
}

TEST_F(TempFolder, MembersOfUnknownShapeAreSkippedAndTheRestKept) {
  // Two of the six members fit a Value. The last number is 2^64 - 1, above the largest signed
  // 64-bit integer, so it is skipped like the null, the object and the mixed list.
  writeFile(file(), R"({
    "good": "yes",
    "number": 7,
    "null": null,
    "object": {"a": 1},
    "mixed list": ["a", 1],
    "too big": 18446744073709551615
  })");
  FilePreferences prefs(folder_);
  EXPECT_EQ(prefs.keys(), (std::vector<std::string>{"good", "number"}));
  EXPECT_EQ(prefs.getInt("number"), 7);
  // One warning covers all four skipped members.
  EXPECT_EQ(warnings_.messages().size(), 1u);
}

TEST_F(TempFolder, UnreadableFileIsReportedNotFatal) {
  fs::create_directories(file());  // a folder where the file should be
  FilePreferences prefs(folder_);
  EXPECT_TRUE(prefs.keys().empty());
  EXPECT_EQ(warnings_.messages().size(), 1u);
}

TEST_F(TempFolder, FailedWriteKeepsTheOldValueInMemoryAndOnDisk) {
  FilePreferences prefs(folder_);
  ASSERT_TRUE(prefs.setString("server", "https://old.example"));
  ASSERT_TRUE(prefs.setBool("dark", true));
  // Taken before the failures, so that the last line can compare the file byte for byte.
  const std::string onDisk = readFile(file());

  // The folder becomes a file: no temporary file can be made, whoever runs the test.
  fs::path moved = root_ / "moved";
  fs::rename(folder_, moved);
  // The regular file is made under another name and then renamed, which leaves the folder's path
  // naming a file. Permissions would not stop a test run as root, but this does.
  writeFile(folder_.parent_path() / "quvo-remote.tmp", "");
  fs::rename(folder_.parent_path() / "quvo-remote.tmp", folder_);

  EXPECT_FALSE(prefs.setString("server", "https://new.example"));
  EXPECT_FALSE(prefs.setInt("added", 1));
  EXPECT_FALSE(prefs.remove("dark"));
  // All three refused changes are checked in memory: the replaced text, the added key and the
  // removed flag.
  EXPECT_EQ(prefs.getString("server"), "https://old.example");
  EXPECT_FALSE(prefs.contains("added"));
  EXPECT_EQ(prefs.getBool("dark"), true);
  EXPECT_FALSE(warnings_.messages().empty());

  // Puts the real folder back at its path so that the original file can be read again.
  fs::remove(folder_);
  fs::rename(moved, folder_);
  EXPECT_EQ(readFile(file()), onDisk);
}

TEST_F(TempFolder, FailedRenameRemovesTheTemporaryFile) {
  fs::create_directories(file() / "occupied");  // rename cannot replace a non-empty folder
  std::string error;
  EXPECT_FALSE(writeFileAtomically(file(), "{}", error));
  // The message has to name the step that failed, which shows that the failure came from the
  // rename and not from an earlier step.
  EXPECT_NE(error.find("rename"), std::string::npos) << error;
  // The temporary file would show up here as a second entry.
  EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{"preferences.json"});
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(TempFolder, UnstorableValuesAreRefused) {
  FilePreferences prefs(folder_);
  ASSERT_TRUE(prefs.setDouble("d", 1.5));
  struct Refused {
    const char *name;
    std::string key;
    Value value;
  };
  // Four cases aim at the existing key, so a write that slipped through would change 1.5. The byte
  // c3 starts a sequence that never continues, ed a0 80 would encode a surrogate, and ff does not
  // occur in UTF-8.
  const Refused refused[] = {
      {"NaN", "d", Value(std::nan(""))},
      {"infinity", "d", Value(std::numeric_limits<double>::infinity())},
      {"invalid utf-8 text", "d", Value(std::string("\xc3"))},
      {"invalid utf-8 in a list", "d", Value(StringList{"ok", "\xed\xa0\x80"})},
      {"invalid utf-8 key", "\xff", Value(true)},
  };
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(prefs.set(r.key, r.value));
    EXPECT_EQ(prefs.getDouble("d"), 1.5);
  }
  // Reopening shows that no refused value reached the disk either.
  FilePreferences reopened(folder_);
  EXPECT_EQ(reopened.keys(), std::vector<std::string>{"d"});
}

TEST_F(TempFolder, FileIsReadableJsonWithTheDocumentedShapes) {
  FilePreferences prefs(folder_);
  ASSERT_TRUE(prefs.setBool("b", true));
  ASSERT_TRUE(prefs.setInt("i", 2));
  ASSERT_TRUE(prefs.setDouble("d", 2.0));
  ASSERT_TRUE(prefs.setStringList("l", {"x"}));
  std::string contents = readFile(file());
  EXPECT_NE(contents.find("\"b\": true"), std::string::npos) << contents;
  // The comma right after the 2 rules out 2.0, and the double below must keep its decimal point:
  // this difference is what carries the type through the file.
  EXPECT_NE(contents.find("\"i\": 2,"), std::string::npos) << contents;
  EXPECT_NE(contents.find("\"d\": 2.0"), std::string::npos) << contents;
  EXPECT_NE(contents.find("\"x\""), std::string::npos) << contents;
}

// Environment variables set for one test and put back afterwards.
class ScopedEnv {
public:
  // A null value unsets the variable, while an empty string sets it to empty; the test below needs
  // both.
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) {
      // Copied, because the text getenv returns may change or go away once the variable is set.
      old_ = old;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was unset before is unset again, not left empty.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  // Only the pointer is kept, so the name has to outlive the object; the callers pass literals.
  const char *name_;
  std::optional<std::string> old_;
};

TEST(DefaultFolder, FollowsXdgConfigHomeThenHome) {
  struct EnvCase {
    const char *name;
    const char *xdg;
    const char *home;
    const char *expected;
  };
  const EnvCase cases[] = {
      {"xdg set", "/x/config", "/home/u", "/x/config/quvo-remote"},
      {"xdg unset", nullptr, "/home/u", "/home/u/.config/quvo-remote"},
      {"xdg empty", "", "/home/u", "/home/u/.config/quvo-remote"},
      {"xdg relative is ignored", "rel/config", "/home/u", "/home/u/.config/quvo-remote"},
  };
  for (const EnvCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are restored at the end of each pass, so no case sees the values of the one
    // before.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(FilePreferences::defaultFolder(), fs::path(c.expected));
  }
}

// The same contract, whichever store a later layer is handed.
class AnyStore : public ::testing::TestWithParam<const char *> {
protected:
  void SetUp() override {
    // The parameter is a char pointer; making it a string compares the text and not the addresses.
    if (std::string(GetParam()) == "memory") {
      store_ = std::make_unique<MemoryPreferences>();
    } else {
      char pattern[] = "/tmp/quvo-prefs-any-XXXXXX";
      ASSERT_NE(::mkdtemp(pattern), nullptr);
      root_ = pattern;
      store_ = std::make_unique<FilePreferences>(root_);
    }
  }
  void TearDown() override {
    // The root stays empty for the memory store, which has nothing on disk to delete.
    if (!root_.empty()) {
      std::error_code ignored;
      fs::remove_all(root_, ignored);
    }
  }
  fs::path root_;
  std::unique_ptr<Preferences> store_;
};

TEST_P(AnyStore, SetReplacesTypeAndKeysAreSorted) {
  Preferences &prefs = *store_;
  ASSERT_TRUE(prefs.setString("session.dock", "[true,0.5]"));
  // The second write changes the type under the same key, and the old text must not remain
  // readable.
  ASSERT_TRUE(prefs.setBool("session.dock", false));
  EXPECT_EQ(prefs.get("session.dock"), Value(false));
  ASSERT_TRUE(prefs.setInt("a", 1));
  ASSERT_TRUE(prefs.setDouble("Z", 0.25));
  // The order is by byte value, so the capital Z comes before the small a.
  EXPECT_EQ(prefs.keys(), (std::vector<std::string>{"Z", "a", "session.dock"}));
  // A refused double must not disturb the integer already stored under the key.
  EXPECT_FALSE(prefs.setDouble("a", INFINITY));
  EXPECT_EQ(prefs.getInt("a"), 1);
  EXPECT_TRUE(prefs.remove("a"));
  // The second removal finds nothing and still reports success.
  EXPECT_TRUE(prefs.remove("a"));
  // Literals keep their obvious types rather than turning into bool.
  ASSERT_TRUE(prefs.set("literal.text", "text"));
  ASSERT_TRUE(prefs.set("literal.int", 5));
  EXPECT_EQ(prefs.getString("literal.text"), "text");
  EXPECT_EQ(prefs.getInt("literal.int"), 5);
  EXPECT_FALSE(prefs.contains("a"));
}

// Runs each test of the fixture twice, once per store.
INSTANTIATE_TEST_SUITE_P(Stores, AnyStore, ::testing::Values("memory", "file"));

TEST(MemoryPreferences, FailingWritesLeaveValuesAsTheyWere) {
  MemoryPreferences prefs;
  ASSERT_TRUE(prefs.setStringList("pins", {"F5"}));
  prefs.setFailWrites(true);
  EXPECT_FALSE(prefs.setStringList("pins", {"F6"}));
  EXPECT_FALSE(prefs.remove("pins"));
  EXPECT_EQ(prefs.getStringList("pins"), StringList{"F5"});
  // Only the first write counts; the refused write and the refused removal leave the counter
  // alone.
  EXPECT_EQ(prefs.writeCount(), 1);
}

}  // namespace
}  // namespace quvo::prefs
