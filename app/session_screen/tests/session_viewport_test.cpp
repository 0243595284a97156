#include "app/session_screen/session_viewport.hpp"

#include <gtest/gtest.h>

namespace quvo::app {
namespace {

constexpr double kWide = 16.0 / 9.0;

void expectRect(const StageRect &rect, double left, double top, double width, double height) {
  EXPECT_NEAR(rect.left, left, 1e-9);
  EXPECT_NEAR(rect.top, top, 1e-9);
  EXPECT_NEAR(rect.width, width, 1e-9);
  EXPECT_NEAR(rect.height, height, 1e-9);
}

TEST(SessionViewportTest, PlacesTheWidePictureInAFourByThreeArea) {
  struct Case {
    const char *name;
    bool fill;
    double zoom;
    StagePoint center;
    StageRect picture;
  } cases[] = {
      // Letterboxed top and bottom, centred.
      {"fit", false, 1, {0.5, 0.5}, {0, 75, 800, 450}},
      // Covers the area, cropped left and right.
      {"fill", true, 1, {0.5, 0.5}, {-133.33333333333334, 0, 1066.6666666666667, 600}},
      // Top-left corner of the picture at the area's top-left corner.
      {"zoom 2 at (0, 0)", false, 2, {0, 0}, {0, 0, 1600, 900}},
      // The far corner as far as the edges allow.
      {"zoom 2 at (1, 1)", false, 2, {1, 1}, {-800, -300, 1600, 900}},
      {"zoom 2 centred", false, 2, {0.5, 0.5}, {-400, -150, 1600, 900}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const SessionViewport viewport(c.center, c.fill, {}, {800, 600}, kWide, c.zoom);
    expectRect(viewport.area(), 0, 0, 800, 600);
    expectRect(viewport.picture(), c.picture.left, c.picture.top, c.picture.width,
               c.picture.height);
  }
}

TEST(SessionViewportTest, FitKeepsTheSafeAreaAndFillIgnoresIt) {
  const StageInsets insets{10, 20, 30, 40};
  const SessionViewport fit({0.5, 0.5}, false, insets, {800, 600}, kWide, 1);
  expectRect(fit.area(), 10, 20, 760, 540);
  EXPECT_NEAR(fit.picture().width, 760, 1e-9);
  EXPECT_NEAR(fit.picture().left, 10, 1e-9);
  const SessionViewport fill({0.5, 0.5}, true, insets, {800, 600}, kWide, 1);
  expectRect(fill.area(), 0, 0, 800, 600);
}

TEST(SessionViewportTest, EmptyPictureMapsEverythingToTheMiddleAndContainsNothing) {
  struct Case {
    const char *name;
    StageSize stage;
    double aspect;
  } cases[] = {{"no room", {0, 600}, kWide},
               {"zero aspect", {800, 600}, 0},
               {"infinite aspect", {800, 600}, std::numeric_limits<double>::infinity()},
               {"not a number", {800, 600}, std::nan("")}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const SessionViewport viewport({0.5, 0.5}, false, {}, c.stage, c.aspect, 1);
    EXPECT_TRUE(viewport.picture().empty());
    EXPECT_EQ(viewport.source({10, 10}), (StagePoint{0.5, 0.5}));
    EXPECT_FALSE(viewport.contains({10, 10}));
  }
}

TEST(SessionViewportTest, MapsPositionsAndFractionsBothWays) {
  const SessionViewport viewport({0.5, 0.5}, false, {}, {800, 600}, kWide, 1);
  EXPECT_EQ(viewport.stagePoint({0.25, 0.5}), (StagePoint{200, 300}));
  EXPECT_EQ(viewport.source({200, 300}), (StagePoint{0.25, 0.5}));
  // Left of and above the picture clamp to its edge.
  EXPECT_EQ(viewport.source({-50, 10}), (StagePoint{0, 0}));
  // Left and top edges inside, right and bottom edges outside.
  EXPECT_TRUE(viewport.contains({0, 75}));
  EXPECT_FALSE(viewport.contains({800, 300}));
  EXPECT_FALSE(viewport.contains({400, 525}));
  EXPECT_TRUE(viewport.contains({799.9, 524.9}));
  EXPECT_FALSE(viewport.contains({400, 74.9}));
}

TEST(SessionViewportTest, PanMovesTheCentreByTheDelta) {
  const SessionViewport viewport({0.5, 0.5}, false, {}, {800, 600}, kWide, 2);
  // The picture is 1600 wide: moving it 160 px right shows a point 0.1 further left.
  const StagePoint center = viewport.pan({160, 0});
  EXPECT_NEAR(center.x, 0.4, 1e-9);
  EXPECT_NEAR(center.y, 0.5, 1e-9);
}

TEST(SessionViewportTest, RevealMovesOnlyAsFarAsTheMargin) {
  const SessionViewport viewport({0.5, 0.5}, false, {}, {800, 600}, kWide, 2);
  // A point well inside: no move, the centre is the point now mid-area.
  const StagePoint inside = viewport.reveal(viewport.source({300, 300}));
  EXPECT_NEAR(inside.x, 0.5, 1e-9);
  EXPECT_NEAR(inside.y, 0.5, 1e-9);
  // A point 100 px right of the area: the view moves so it sits 20 px inside.
  const StagePoint right = viewport.reveal(viewport.source({900, 300}));
  const SessionViewport moved(right, false, {}, {800, 600}, kWide, 2);
  EXPECT_NEAR(moved.stagePoint(viewport.source({900, 300})).x, 780, 1e-6);
  // In an area 30 px high the margin is 15 px.
  const SessionViewport flat({0.5, 0.5}, true, {}, {800, 30}, kWide, 4);
  const StagePoint low = flat.reveal(flat.source({400, 29}));
  const SessionViewport lifted(low, true, {}, {800, 30}, kWide, 4);
  EXPECT_NEAR(lifted.stagePoint(flat.source({400, 29})).y, 15, 1e-6);
}

TEST(SessionViewportTest, ZoomAboutAPointKeepsThatPointInPlace) {
  const SessionViewport viewport({0.5, 0.5}, false, {}, {800, 600}, kWide, 1);
  const StagePoint under{200, 200};
  const StagePoint fraction = viewport.source(under);
  const StagePoint center = viewport.centerAfterZoom(under, 2);
  const SessionViewport zoomed(center, false, {}, {800, 600}, kWide, 2);
  const StagePoint after = zoomed.stagePoint(fraction);
  EXPECT_NEAR(after.x, under.x, 1e-6);
  EXPECT_NEAR(after.y, under.y, 1e-6);
  // Without a picture or with no growth: the picture point at the area's centre.
  EXPECT_EQ(viewport.centerAfterZoom(under, 0), viewport.source({400, 300}));
}

}  // namespace
}  // namespace quvo::app
