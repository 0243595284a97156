// The wlroots back end against a real compositor: a headless sway of the test's own, run as
// an unprivileged user, and an observer window that prints the input it receives.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>

#include "host/host_wlr.hpp"
#include "host/tests/wayland_fixture.hpp"

namespace quvo::host {
namespace {

using testing::HeadlessSway;
using testing::WaylandObserver;
using namespace std::chrono_literals;

class HostWlrTest : public ::testing::Test {
 protected:
  // A compositor with one 1280 x 720 output and the observer full screen on it.
  void startDesktop() {
    sway = std::make_unique<HeadlessSway>();
    ASSERT_TRUE(sway->running());
    setenv("WAYLAND_DISPLAY", sway->socket().c_str(), 1);
    observer = std::make_unique<WaylandObserver>(sway->socket());
    ASSERT_TRUE(observer->waitForLine("ready 1280 720"));
  }

  // Opens the back end and waits until the observer's seat has both virtual devices.
  void open(int width, int height) {
    std::string error;
    wlr = HostWlr::Open(width, height, error);
    ASSERT_NE(wlr, nullptr) << error;
    ASSERT_TRUE(observer->waitForLine("caps 3"));
  }

  // The pointer reaches the observer at (x, y), as its first entry or as a motion.
  void expectPointerAt(int x, int y) {
    const std::string at = std::to_string(x) + " " + std::to_string(y);
    EXPECT_TRUE(observer->waitForAny({"ptr-enter " + at, "ptr-motion " + at}))
        << "pointer never reached " << at;
  }

  void TearDown() override {
    wlr.reset();
    observer.reset();
    sway.reset();
    unsetenv("WAYLAND_DISPLAY");
  }

  std::unique_ptr<HeadlessSway> sway;
  std::unique_ptr<WaylandObserver> observer;
  std::unique_ptr<HostWlr> wlr;
};

TEST_F(HostWlrTest, PointerButtonsWheelAndKeysReachTheWindow) {
  startDesktop();
  EXPECT_TRUE(HostWlr::Available());
  open(1280, 720);
  EXPECT_TRUE(wlr->hasKeyboard());

  // 0.5, 0.25 is 5000, 2500 of 10000, mapped onto the 1280 x 720 output.
  ASSERT_TRUE(wlr->PointerMove(0.5, 0.25));
  expectPointerAt(640, 180);
  ASSERT_TRUE(wlr->PointerMove(1.2, 0));  // clamped to the right edge
  expectPointerAt(1279, 0);
  ASSERT_TRUE(wlr->PointerMove(0.25, 0.5));
  expectPointerAt(320, 360);

  struct Button {
    int index;
    const char *code;
  } buttons[] = {{0, "272"}, {1, "273"}, {2, "274"}, {7, "272"}};
  for (const auto &b : buttons) {
    SCOPED_TRACE(b.index);
    ASSERT_TRUE(wlr->PointerButton(b.index, true));
    EXPECT_TRUE(observer->waitForLine(std::string("ptr-button ") + b.code + " 1"));
    ASSERT_TRUE(wlr->PointerButton(b.index, false));
    EXPECT_TRUE(observer->waitForLine(std::string("ptr-button ") + b.code + " 0"));
  }
  EXPECT_TRUE(wlr->heldButtons().empty());

  // Three wheel steps down (120 discrete units), then one step right from a smooth 50.
  ASSERT_TRUE(wlr->Scroll(0, 120, false));
  EXPECT_TRUE(observer->waitForLine("ptr-axis-source 0"));
  EXPECT_TRUE(observer->waitForLine("ptr-discrete 0 3"));
  EXPECT_TRUE(observer->waitForLine("ptr-axis 0 45"));
  ASSERT_TRUE(wlr->Scroll(50, 0, true));
  EXPECT_TRUE(observer->waitForLine("ptr-discrete 1 1"));
  EXPECT_TRUE(observer->waitForLine("ptr-axis 1 15"));
  // Less than a step sends nothing but still answers.
  EXPECT_TRUE(wlr->Scroll(0, 0, false));

  ASSERT_TRUE(wlr->Key(30, true));
  EXPECT_TRUE(observer->waitForLine("key 30 1"));
  ASSERT_TRUE(wlr->Key(30, false));
  EXPECT_TRUE(observer->waitForLine("key 30 0"));
  EXPECT_FALSE(wlr->Key(0, true));
  EXPECT_FALSE(wlr->Key(768, true));
  EXPECT_TRUE(wlr->Key(767, true));
  EXPECT_TRUE(wlr->Key(767, false));

  // "A" needs Shift on a US layout: Shift goes down around the key, and the window reads
  // the capital letter.
  ASSERT_TRUE(wlr->Text({'A'}));
  EXPECT_TRUE(observer->waitForLine("key 42 1"));
  EXPECT_TRUE(observer->waitForLine("key 30 1"));
  EXPECT_TRUE(observer->waitForLine("char A"));
  EXPECT_TRUE(observer->waitForLine("key 30 0"));
  EXPECT_TRUE(observer->waitForLine("key 42 0"));
  ASSERT_TRUE(wlr->Text({'b'}));
  EXPECT_TRUE(observer->waitForLine("char b"));
}

TEST_F(HostWlrTest, TypingKeepsHeldKeysAndReportsWhatItCannotType) {
  startDesktop();
  open(1280, 720);
  // Shift held by a key action: a character that needs no Shift is still typed plain, and
  // the held Shift is back in force afterwards.
  ASSERT_TRUE(wlr->Key(42, true));
  EXPECT_TRUE(observer->waitForLine("key 42 1"));
  ASSERT_TRUE(wlr->Text({'c'}));
  EXPECT_TRUE(observer->waitForLine("mods 0 0 0 0"));
  EXPECT_TRUE(observer->waitForLine("char c"));
  EXPECT_TRUE(observer->waitForLine("mods 1 0 0 0"));
  ASSERT_TRUE(wlr->Key(42, false));

  // A character whose key is held down cannot be typed: reported, not dropped in silence;
  // the rest of the text still goes out.
  ASSERT_TRUE(wlr->Key(31, true));
  EXPECT_TRUE(observer->waitForLine("key 31 1"));
  EXPECT_FALSE(wlr->Text({'s', 'd'}));
  EXPECT_TRUE(observer->waitForLine("char d"));
  // No key of the US layout gives a snowman.
  EXPECT_FALSE(wlr->Text({0x2603, 'e'}));
  EXPECT_TRUE(observer->waitForLine("char e"));
  EXPECT_TRUE(wlr->Text({}));

  // Whatever this back end still holds is let go when it closes, and reaches the window
  // before the connection ends.
  ASSERT_TRUE(wlr->PointerMove(0.5, 0.6));
  expectPointerAt(640, 432);
  ASSERT_TRUE(wlr->PointerButton(0, true));
  EXPECT_TRUE(observer->waitForLine("ptr-button 272 1"));
  wlr.reset();
  EXPECT_TRUE(observer->waitForLine("key 31 0"));
  EXPECT_TRUE(observer->waitForLine("ptr-button 272 0"));
  // The held key was pressed once, by the key action, never again by the text.
  EXPECT_EQ(std::count(observer->seen().begin(), observer->seen().end(), "key 31 1"), 1);
}

TEST_F(HostWlrTest, ThePointerIsBoundToTheOutputOfTheStream) {
  startDesktop();
  // A second output of 800 x 600 right of the first; the observer moves over to it.
  ASSERT_TRUE(sway->command("create_output"));
  ASSERT_TRUE(sway->command("output HEADLESS-2 resolution 800x600 position 1280 0"));
  ASSERT_TRUE(sway->command("[app_id=observer] move to output HEADLESS-2"));
  ASSERT_TRUE(observer->waitForLine("ready 800 600"));

  const std::string noMatch = "several outputs and no single one matches the shared stream";
  struct Case {
    const char *name;
    int width, height;
    const char *error;  // null: opens
  } cases[] = {
      {"first output", 1280, 720, nullptr},
      {"second output", 800, 600, nullptr},
      {"second output turned", 600, 800, nullptr},
      {"no size from the portal", 0, 0, noMatch.c_str()},
      {"no output of that size", 1024, 768, noMatch.c_str()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto opened = HostWlr::Open(c.width, c.height, error);
    EXPECT_EQ(opened != nullptr, c.error == nullptr) << error;
    if (c.error != nullptr) {
      EXPECT_EQ(error, c.error);
    }
  }

  // The middle of the stream is the middle of the second output, where the observer is.
  open(800, 600);
  ASSERT_EQ(wlr->outputs().size(), 2u);
  ASSERT_TRUE(wlr->PointerMove(0.5, 0.5));
  expectPointerAt(400, 300);
  ASSERT_TRUE(wlr->PointerMove(0.25, 0.75));
  expectPointerAt(200, 450);
  wlr.reset();

  // Two outputs of one size: no single one matches.
  ASSERT_TRUE(sway->command("output HEADLESS-2 resolution 1280x720"));
  std::string error;
  EXPECT_EQ(HostWlr::Open(1280, 720, error), nullptr);
  EXPECT_EQ(error, noMatch);
}

TEST_F(HostWlrTest, EverythingAnswersFalseOnceTheCompositorIsGone) {
  startDesktop();
  open(1280, 720);
  ASSERT_TRUE(wlr->Key(30, true));
  observer.reset();
  sway->stop();

  EXPECT_FALSE(wlr->PointerMove(0.5, 0.5));
  EXPECT_TRUE(wlr->broken());
  EXPECT_FALSE(wlr->PointerButton(0, true));
  EXPECT_FALSE(wlr->Scroll(0, 120, false));
  EXPECT_FALSE(wlr->Key(30, false));
  EXPECT_FALSE(wlr->Text({'a'}));
  wlr->Flush();
  // The destructor sends no releases over the dead connection and does not wait.
  const auto before = std::chrono::steady_clock::now();
  wlr.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

  EXPECT_FALSE(HostWlr::Available());
  std::string error;
  EXPECT_EQ(HostWlr::Open(1280, 720, error), nullptr);
  EXPECT_EQ(error, "no Wayland connection");
}

}  // namespace
}  // namespace quvo::host
