/*
 * Puts an EngineView into a real GTK window and checks when it reports its first frame, what
 * background it paints, and how an application library is loaded into it. Each fixture test gets a
 * fresh window and view, and the fixture counts the first-frame signals. The tests wait with
 * runUntil for a condition or a time limit. The last test uses no window and checks only the
 * errors from opening a library.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/async/ops.hpp"
#include "platform/engine/app_library.hpp"
#include "platform/engine/engine_view.hpp"
#include "platform/engine/messenger.hpp"
#include "platform/engine/method_channel.hpp"

using namespace quvo::engine;
using namespace std::chrono_literals;
using quvo::async::runUntil;

namespace {

class ViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // gtk_init_check returns false where gtk_init would end the program, so a missing display
    // becomes a failed assertion.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display ($DISPLAY)";
    Gtk::Main::init_gtkmm_internals();
  }

  void SetUp() override {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(320, 200);
    // The window owns the managed view once it is added, so this raw pointer is valid only until
    // TearDown resets the window.
    view = Gtk::manage(new EngineView());
    view->signal_first_frame().connect([this] { ++firstFrames; });
    view->show();
    window->add(*view);
  }

  void TearDown() override { window.reset(); }

  std::unique_ptr<Gtk::Window> window;
  EngineView *view = nullptr;
  int firstFrames = 0;
};

}  // namespace

TEST_F(ViewTest, LoadsTheApplicationLibraryAndSeesItsFirstFrameAndMessage) {
  Messenger messenger;
  // The handler must be in place before start(), because the library sends its message from inside
  // its entry point.
  MethodChannel host(messenger.hostEnd(), "test/app");
  std::optional<MethodCall> started;
  host.setMethodCallHandler([&](MethodCall call, MethodReply) { started = std::move(call); });
  window->show();

  std::string error;
  auto library = AppLibrary::open(QUVO_TEST_APP_LIBRARY, error);
  ASSERT_TRUE(library) << error;
  EXPECT_EQ(library->start(GTK_CONTAINER(view->gobj()), messenger.appEnd(), {"--join", "مرحبا"}), 0);
  // The entry point itself returns only 0 or 2, so -1 shows that AppLibrary refused the second
  // start.
  EXPECT_EQ(library->start(GTK_CONTAINER(view->gobj()), messenger.appEnd(), {}), -1);

  ASSERT_TRUE(runUntil([&] { return firstFrames > 0 && started.has_value(); }, 5000ms));
  EXPECT_EQ(started->method, "started");
  EXPECT_EQ(started->argument("arguments"), Value(Value::List{"--join", "مرحبا"}));
  auto *label = dynamic_cast<Gtk::Label *>(view->get_child());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->get_text(), "Quvo test application");

  // Later frames do not report again.
  view->queue_draw();
  // The condition is never true, so this just gives a wrong second report 100 ms to arrive.
  runUntil([] { return false; }, 100ms);
  EXPECT_EQ(firstFrames, 1);
}

TEST_F(ViewTest, FirstFrameWaitsForTheApplicationsWidget) {
  window->show();
  // The empty view is painted, but nothing of the application is in it yet.
  EXPECT_FALSE(runUntil([&] { return firstFrames > 0; }, 300ms));
  auto *label = Gtk::manage(new Gtk::Label("root"));
  view->add(*label);
  EXPECT_FALSE(runUntil([&] { return firstFrames > 0; }, 100ms));  // still hidden
  label->show();
  EXPECT_TRUE(runUntil([&] { return firstFrames > 0; }, 5000ms));
  EXPECT_TRUE(view->firstFrameShown());
}

TEST_F(ViewTest, FirstFrameWhileTheWindowIsStillHiddenLetsItShow) {
  // The program keeps its window hidden until the first frame: the view is only realized.
  gtk_widget_realize(GTK_WIDGET(view->gobj()));
  auto *label = Gtk::manage(new Gtk::Label("root"));
  label->show();
  view->add(*label);
  ASSERT_TRUE(runUntil([&] { return firstFrames > 0; }, 5000ms));
  EXPECT_FALSE(window->get_visible());
  window->show();
  ASSERT_TRUE(runUntil([&] { return view->get_mapped(); }, 5000ms));
  // The view now appears on screen, and that must not count as another first frame.
  runUntil([] { return false; }, 100ms);
  EXPECT_EQ(firstFrames, 1);
}

TEST_F(ViewTest, PaintsItsBackgroundColour) {
  view->setBackgroundColor(1.0, 0.0, 0.0, 1.0);
  window->show();
  // A GTK widget reports a width of 1 before its first allocation, so a larger width means the
  // layout has run.
  ASSERT_TRUE(runUntil([&] { return view->get_mapped() && view->get_allocated_width() > 1; }, 5000ms));
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, view->get_allocated_width(),
                                             view->get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(view->gobj()), cr->cobj());
  // Cairo may hold back drawing until the flush, so the bytes are read only after it.
  surface->flush();
  const unsigned char *px = surface->get_data();  // ARGB32 in native order: B G R A
  // Opaque red is the word 0xFFFF0000, stored on a little-endian machine as 0, 0, 255, 255. Only
  // the top-left pixel is checked.
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 0);
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(px[3], 255);
}

TEST(AppLibrary, MissingLibraryOrEntryPointIsReported) {
  std::string error;
  EXPECT_EQ(AppLibrary::open("/nonexistent/libquvo_app.so", error), nullptr);
  EXPECT_NE(error.find("/nonexistent/libquvo_app.so"), std::string::npos) << error;

  error.clear();
  // The maths library loads but has no such entry point, so this reaches the symbol lookup.
  EXPECT_EQ(AppLibrary::open("libm.so.6", error), nullptr);
  EXPECT_NE(error.find("quvo_app_main"), std::string::npos) << error;
}
