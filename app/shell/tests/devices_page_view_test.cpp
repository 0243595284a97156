// The Devices page's widget tree over a signed-in workspace (a small local server for the
// workspace, a scripted one for anytime access): which parts show for none, a few and many
// devices, and PNG pictures of each in both languages and both themes under the build folder
// (snapshots/devices), for people to look at. Also the consent dialog of an ask to share.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/offscreenwindow.h>
#include <gdkmm/pixbufloader.h>

#include "app/core/device_thumbnail_store.hpp"
#include "app/core/l10n.hpp"
#include "app/core/ui/quvo_design.hpp"
#include "app/core/ui/tests/gui_env.hpp"
#include "app/core/ui/tests/live_widgets.hpp"
#include "app/sharing/share_ask_view.hpp"
#include "app/sharing/tests/scripted_server.hpp"
#include "app/session_screen/video_surface.hpp"
#include "app/shell/pages/devices_page_view.hpp"
#include "app/shell/renderer_still.hpp"
#include "app/core/testing/fake_shell_session.hpp"
#include "platform/ui/gtk/window_overlay.hpp"
#include "platform/webrtc/gst_media_devices.hpp"
#include "platform/webrtc/tests/peer_pair.hpp"
#include "platform/webrtc/video_renderer.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;

// Creates the folder when it is missing, parents included, and does nothing when it already
// exists, so it can be called for every picture.
std::string snapshotDir() {
  const std::string dir = std::string(QUVO_BINARY_DIR) + "/snapshots/devices";
  std::filesystem::create_directories(dir);
  return dir;
}

json device(const std::string &id, const std::string &name, bool online,
            const char *platform = "linux", int favorite = 0, const char *group = "Personal") {
  return json{{"id", id},         {"name", name},         {"platform", platform},
              {"owner", "u1"},    {"online", online},     {"last_seen", 1'700'000'000'000},
              {"can_wake", true}, {"favorite", favorite}, {"group_name", group}};
}

// Every label text and button label under a widget, in tree order.
std::vector<std::string> texts(Gtk::Widget &root) {
  std::vector<std::string> out;
  // A std::function, because the lambda has to call itself by name; an `auto` lambda could not.
  std::function<void(Gtk::Widget &)> walk = [&](Gtk::Widget &w) {
    // A hidden widget ends the walk for its whole subtree, so text inside a hidden box is not
    // reported even if the label itself is marked visible.
    if (!w.get_visible()) {
      return;
    }
    if (auto *label = dynamic_cast<Gtk::Label *>(&w)) {
      out.push_back(label->get_text());
    }
    // A button is a container too, and its text is a label inside it, which is how button texts
    // end up in the list.
    if (auto *c = dynamic_cast<Gtk::Container *>(&w)) {
      for (Gtk::Widget *child : c->get_children()) {
        walk(*child);
      }
    }
  };
  walk(root);
  return out;
}

// Compares whole texts, so "Favorites" does not match a longer label that contains it.
bool has(const std::vector<std::string> &all, const std::string &text) {
  return std::find(all.begin(), all.end(), text) != all.end();
}

// Returns the first match in tree order, or null. Unlike texts() it does not skip hidden widgets,
// and it compares the button's own label property, so a button whose text sits in a custom child
// is not found. The widget still belongs to its parent.
Gtk::Button *buttonLabelled(Gtk::Widget &root, const std::string &text) {
  Gtk::Button *found = nullptr;
  std::function<void(Gtk::Widget &)> walk = [&](Gtk::Widget &w) {
    if (auto *b = dynamic_cast<Gtk::Button *>(&w); b && !found && b->get_label() == text) {
      found = b;
    }
    if (auto *c = dynamic_cast<Gtk::Container *>(&w)) {
      for (Gtk::Widget *child : c->get_children()) {
        walk(*child);
      }
    }
  };
  walk(root);
  return found;
}

// Each test sets `ws->devices` and `access`, refreshes the workspace and then builds a page over
// it. The page loads the anytime access itself, so tests wait for that load before they look at
// widgets.
class DevicesViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUVO_REQUIRE_DISPLAY();
    // Made here and not as a plain member, so that no workspace is started before the display
    // check above.
    ws = std::make_unique<testing::SignedInWorkspace>();
    server.answer = [this](const testing::ServerCall &) -> json { return access; };
  }
  // The text direction and the applied theme belong to the whole process. Without this reset, the
  // next test would inherit right-to-left layout or dark colours from the last picture taken.
  void TearDown() override {
    Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
    QuvoStyle::apply(QuvoDesign::theme(Brightness::Light));
  }

  // Builds a fresh set for each page, all sharing the fixture's fake clock and scripted server.
  // `onSession` and `notice` stay unset, as no test here reads them.
  DevicesPageModel::Outside outside() {
    DevicesPageModel::Outside o;
    o.isSessionActive = [] { return false; };
    o.services.timers = &timers;
    o.services.request = server.request();
    o.services.makeSession = [](Api &, bool hosting) {
      return std::make_shared<testing::FakeShellSession>(hosting);
    };
    return o;
  }

  // The page in a 1000 x 800 window over `devices`, once the anytime access has loaded.
  struct ShownPage {
    // Only `page` is in the initializer list, but `window` and `overlay` are built before it
    // because they are declared first.
    ShownPage(Workspace &workspace, DevicesPageModel::Outside outside)
        : page(workspace, std::move(outside)) {
      overlay.setContent(page);
      window.add(overlay);
      window.set_size_request(1000, 800);
      window.show_all();
    }
    Gtk::OffscreenWindow window;
    ui::WindowOverlay overlay;
    // Declared last and so destroyed first: the page leaves while the overlay and window that hold
    // it still exist.
    DevicesPage page;
  };
  // The order matters: the devices go to the server, the refresh brings them into the workspace,
  // and only then is the page built. The result is held by pointer, so the widgets keep their
  // addresses when it is handed back.
  std::unique_ptr<ShownPage> show(json devices) {
    ws->devices = std::move(devices);
    quvo::async::runUntilComplete(ws->workspace->refresh());
    auto shown = std::make_unique<ShownPage>(*ws->workspace, outside());
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has to return one.
    EXPECT_TRUE(testing::iterateUntil([&] { return !shown->page.model().access().loading(); }));
    return shown;
  }

  std::unique_ptr<testing::SignedInWorkspace> ws;
  testing::ScriptedServer server;
  quvo::async::FakeTimers timers{1'000'000};
  json access = json{{"hosts", json::array()}, {"grants", json::array()}};
};

// Three device sets, two languages and two themes give twelve pictures.
TEST_F(DevicesViewTest, SnapshotsEmptyFewAndMany) {
  struct Case {
    const char *name;
    json devices;
    bool granted;
    int height;
  };
  json many = json::array({device("dev-1", "Dana's laptop", true)});
  const char *names[] = {"Front desk", "Garage PC", "Studio Mac", "Lab 3", "Kitchen tablet",
                         "Warehouse scanner", "Board room", "Server closet"};
  const char *platforms[] = {"windows", "linux", "macos", "windows", "android", "android",
                             "windows", "linux"};
  for (int i = 0; i < 8; ++i) {
    // With i from 0 to 7, `i % 3 != 1` puts 1, 4 and 7 offline: Garage PC, Kitchen tablet and
    // Server closet. Studio Mac (2) is the one favourite, and the first four are in the Office
    // group.
    many.push_back(device("d" + std::to_string(i), names[i], i % 3 != 1, platforms[i], i == 2 ? 1 : 0,
                          i < 4 ? "Office" : "Personal"));
  }
  // Counting the granted host, the page lists 0, 4 and 10 devices: nothing, 3 + 1, and 9 + 1.
  const Case cases[] = {
      {"empty", json::array(), false, 760},
      {"few",
       json::array({device("dev-1", "Dana's laptop", true), device("pc-2", "Garage PC", false),
                    device("ph-3", "Sam's phone", true, "android", 1)}),
       true, 900},
      {"many", many, true, 1500},
  };
  for (const Case &c : cases) {
    // Both answers must be in place before the refresh and before the pages below are built, since
    // each page loads the access anew.
    ws->devices = c.devices;
    access = c.granted
                 ? json{{"hosts", json::array({json{{"device", "far"},
                                                    {"name", "Reception PC"},
                                                    {"online", true},
                                                    {"preview", true}}})},
                        {"grants", json::array({json{{"device", "far"},
                                                     {"user_id", "u1"},
                                                     {"expires", 9'000'000},
                                                     {"reboot", 1}}})}}
                 : json{{"hosts", json::array()}, {"grants", json::array()}};
    quvo::async::runUntilComplete(ws->workspace->refresh());
    for (bool arabic : {false, true}) {
      Workspace::SettingsChange change;
      change.arabic = arabic;
      quvo::async::runUntilComplete(ws->workspace->settings(change));
      // The workspace setting changes the words, while GTK's default direction is a separate,
      // global switch. Both have to change together for a proper Arabic picture.
      Gtk::Widget::set_default_direction(arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
      for (bool dark : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (arabic ? " ar" : " en") + (dark ? " dark" : ""));
        QuvoStyle::apply(QuvoDesign::theme(dark ? Brightness::Dark : Brightness::Light));
        // Every picture gets its own window and page. The page is declared last, so it goes before
        // the overlay and window at the end of each pass.
        Gtk::OffscreenWindow window;
        ui::WindowOverlay overlay;
        DevicesPage page(*ws->workspace, outside());
        overlay.setContent(page);
        window.add(overlay);
        window.set_size_request(1100, c.height);
        window.show_all();
        ASSERT_TRUE(testing::iterateUntil([&] { return !page.model().access().loading(); }));
        // The access load ending does not mean that the widgets have caught up. The loop runs, the
        // page is brought up to date with its model and the loop runs again, so that the texts and
        // the picture show the finished state.
        testing::settle(150);
        page.update();
        testing::settle(100);

        const std::vector<std::string> shown = texts(page);
        // Includes the granted host, which is why "few" with its three own devices counts as four.
        const std::size_t count = page.model().allDevices().size();
        EXPECT_EQ(has(shown, arabic ? "أجهزتك" : "Your devices"), true);
        // Comparing against the condition checks both ways: the empty message must be there with
        // no devices and must be gone with some.
        EXPECT_EQ(has(shown, arabic ? "لا توجد أجهزة بعد" : "No devices yet"), count == 0);
        // The filter chips follow the same limit as the search, so they appear from four devices
        // on. The "few" case reaches that only through its granted host.
        EXPECT_EQ(has(shown, arabic ? "المفضلة" : "Favorites"), count > 3);
        // Expected in all cases, the empty list included, as it concerns this computer and not the
        // listed ones.
        EXPECT_EQ(has(shown, arabic ? "السماح بتنبيه هذا الكمبيوتر" : "Allow this computer to be woken"),
                  true);
        // Without a grant the list is empty here, so no row could offer to connect.
        if (c.granted) {
          EXPECT_TRUE(buttonLabelled(page, arabic ? "اتصال" : "Connect"));
        }
        // An offscreen window draws into its own buffer, which is read back here. The file name is
        // built from language, theme and case, for example "ar-dark-few.png".
        auto pixbuf = window.get_pixbuf();
        ASSERT_TRUE(pixbuf);
        pixbuf->save(snapshotDir() + "/" + (arabic ? "ar" : "en") + "-" + (dark ? "dark" : "light") +
                         "-" + c.name + ".png",
                     "png");
      }
    }
  }
}

// Finds the first widget of type W in tree order, hidden ones included, or null. The walk goes on
// after a match, and the `!found` check keeps the first one.
template <typename W>
W *findWidget(Gtk::Widget &root) {
  W *found = nullptr;
  std::function<void(Gtk::Widget &)> walk = [&](Gtk::Widget &w) {
    if (auto *t = dynamic_cast<W *>(&w); t && !found) {
      found = t;
    }
    if (auto *c = dynamic_cast<Gtk::Container *>(&w)) {
      for (Gtk::Widget *child : c->get_children()) {
        walk(*child);
      }
    }
  };
  walk(root);
  return found;
}

// A granted host's preview whose picture comes from a real peer: a test pattern sent as
// VP8 over loopback and decoded, shown in the panel under the host's row.
TEST_F(DevicesViewTest, SnapshotsWithALivePreview) {
  using quvo::async::Millis;
  // Declared before the pair, so it is held until both peers are gone.
  webrtc::testing::HeavyTestLock lock;
  webrtc::testing::PeerPair pair;
  // Peer a sends, and the track turns up on the other side in `tracksB`. The 1280 x 720 given here
  // is the size expected from the page's video surface further down.
  pair.a->addTrack(webrtc::testVideoTrack(1280, 720, 15, "smpte"), {"screen-stream"});
  pair.negotiate();
  ASSERT_TRUE(pair.waitConnected());
  // Being connected does not yet mean that the track has been reported. Without this wait,
  // `tracksB[0]` below could read from an empty list.
  ASSERT_TRUE(quvo::async::runUntil([&] { return !pair.tracksB.empty(); }, Millis(10000)));
  ASSERT_FALSE(pair.tracksB[0].streams.empty());
  auto renderer = webrtc::VideoRenderer::create();
  renderer->setSource(pair.tracksB[0].streams[0]);
  // A still needs a decoded picture, so a few frames must have been shown before one is taken.
  ASSERT_TRUE(quvo::async::runUntil([&] { return renderer->framesShown() >= 3; }, Millis(10000)));

  // The renderer's newest frame as the device picture store keeps it.
  std::optional<std::vector<std::uint8_t>> png = rendererStillPng(*renderer);
  ASSERT_TRUE(png);
  auto loader = Gdk::PixbufLoader::create("png");
  loader->write(png->data(), png->size());
  // Closing tells the loader that the data is complete; the picture is read only after that.
  loader->close();
  ASSERT_TRUE(loader->get_pixbuf());
  // The still is scaled to a width of 240 with its shape kept: 720 * 240 / 1280 = 135.
  EXPECT_EQ(loader->get_pixbuf()->get_width(), 240);
  EXPECT_EQ(loader->get_pixbuf()->get_height(), 135);

  ws->devices = json::array({device("dev-1", "Dana's laptop", true),
                             device("pc-2", "Garage PC", false)});
  quvo::async::runUntilComplete(ws->workspace->refresh());
  // The Garage PC's tile shows the picture kept from an earlier look at its screen.
  ws->workspace->setThumbnails(std::make_unique<DeviceThumbnails>(
      [] { return quvo::async::systemTimers().wallMs(); }));
  // Pictures are filed under a key from the workspace and not under the bare device id. The key is
  // optional, so it is checked before use.
  const std::optional<std::string> key = ws->workspace->thumbnailKey("pc-2");
  ASSERT_TRUE(key);
  // Dated 3'600'000 ms back, which is one hour, so the tile has an age to show. This date and the
  // store's clock both come from the system timers, not from the fixture's fake ones.
  ws->workspace->saveDeviceThumbnail(
      *key, DeviceThumbnail{*png, quvo::async::systemTimers().wallMs() - 3'600'000});
  ASSERT_TRUE(ws->workspace->deviceThumbnail("pc-2"));
  // Replaces the fixture's answer with the three steps of a preview: the list of hosts, a request
  // for "far" that returns the id r1, and the status of r1, which is accepted at once with a
  // session and a ticket. Any other call gets an empty object. No state is kept, so all four
  // rounds below run the same way.
  server.answer = [](const testing::ServerCall &call) -> json {
    if (call.method == "GET" && call.path == "/api/unattended") {
      return json{{"hosts", json::array({json{{"device", "far"},
                                              {"name", "Reception PC"},
                                              {"online", true},
                                              {"preview", true}}})},
                  {"grants", json::array({json{{"device", "far"},
                                               {"user_id", "u1"},
                                               {"expires", 9'000'000},
                                               {"reboot", 1}}})}};
    }
    if (call.method == "POST" && call.path == "/api/unattended/far/requests") {
      return json{{"requestId", "r1"}};
    }
    if (call.method == "GET" && call.path == "/api/unattended/requests/r1") {
      return json{{"status", "accepted"}, {"preview", true}, {"sessionId", "s1"},
                  {"ticket", "t1"},       {"previewSeconds", 20}};
    }
    return json::object();
  };
  for (bool arabic : {false, true}) {
    Workspace::SettingsChange change;
    change.arabic = arabic;
    quvo::async::runUntilComplete(ws->workspace->settings(change));
    Gtk::Widget::set_default_direction(arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
    for (bool dark : {false, true}) {
      SCOPED_TRACE(std::string(arabic ? "ar" : "en") + (dark ? " dark" : " light"));
      QuvoStyle::apply(QuvoDesign::theme(dark ? Brightness::Dark : Brightness::Light));
      // Filled by makeSession when the page starts the preview, which lets the test look at the
      // session the page is using. Declared before the page, so the captured reference stays valid
      // for as long as the page can call it.
      std::shared_ptr<testing::FakeShellSession> previewSession;
      DevicesPageModel::Outside o = outside();
      o.services.makeSession = [&](Api &, bool hosting) {
        previewSession = std::make_shared<testing::FakeShellSession>(hosting);
        previewSession->isConnected = true;
        // All rounds share the one renderer fed by the peer pair, so the picture in the panel is
        // live while the session around it is scripted.
        previewSession->picture = renderer;
        return previewSession;
      };
      Gtk::OffscreenWindow window;
      ui::WindowOverlay overlay;
      DevicesPage page(*ws->workspace, std::move(o));
      overlay.setContent(page);
      window.add(overlay);
      window.set_size_request(1100, 900);
      window.show_all();
      ASSERT_TRUE(testing::iterateUntil([&] { return !page.model().access().loading(); }));
      page.update();
      Gtk::Button *preview = buttonLabelled(page, arabic ? "معاينة" : "Preview");
      ASSERT_TRUE(preview) << ::testing::PrintToString(texts(page));
      preview->clicked();
      // The request is polled once a second on the page's clock.
      ASSERT_TRUE(testing::iterateUntil([&] {
        // The clock is a fake one and stands still by itself, so the waiting condition also has to
        // move it. Each pass adds a second until the accepted request has become a session.
        timers.advance(Millis(1000));
        return page.model().previewSession() != nullptr;
      }));
      // The fake session records how it was started; a preview has to go through the unattended
      // way in.
      EXPECT_EQ(previewSession->started, "attachUnattended");
      page.update();
      VideoSurface *picture = nullptr;
      ASSERT_TRUE(testing::iterateUntil([&] {
        // Looked up anew in each pass, because the surface may not exist yet at first. Two shown
        // frames prove that video is running in the page and not just that a widget is there.
        picture = findWidget<VideoSurface>(page);
        return picture != nullptr && picture->framesShown() >= 2;
      }, 10000));
      EXPECT_EQ(picture->videoWidth(), 1280);
      const std::vector<std::string> shown = texts(page);
      // `rfind(..., 0) == 0` tests how the text begins. The rest of the line is left open, as it
      // depends on the picture's age.
      EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const std::string &t) {
        return t.rfind(arabic ? "آخر معاينة" : "Last preview ", 0) == 0;
      })) << "the kept picture's line";
      EXPECT_EQ(picture->videoHeight(), 720);
      testing::settle(100);
      auto pixbuf = window.get_pixbuf();
      ASSERT_TRUE(pixbuf);
      pixbuf->save(snapshotDir() + "/" + (arabic ? "ar" : "en") + "-" + (dark ? "dark" : "light") +
                       "-preview.png",
                   "png");
      // Waits for the preview to end while the page still exists; the page is destroyed when this
      // pass is over.
      quvo::async::runUntilComplete(page.model().closePreview());
    }
  }
}

TEST_F(DevicesViewTest, TypedSearchFiltersTheRowsAndClearResetsIt) {
  // Four devices, since with three the page has no search field to type into.
  auto shown = show(json::array({device("dev-1", "Desk", true), device("b", "Garage PC", false),
                                 device("c", "Studio", true), device("d", "Lab", true)}));
  DevicesPage &page = shown->page;
  Gtk::Entry *search = nullptr;
  std::function<void(Gtk::Widget &)> walk = [&](Gtk::Widget &w) {
    // Takes the first entry in the tree as the search field.
    if (auto *e = dynamic_cast<Gtk::Entry *>(&w); e && !search) {
      search = e;
    }
    if (auto *c = dynamic_cast<Gtk::Container *>(&w)) {
      for (Gtk::Widget *child : c->get_children()) {
        walk(*child);
      }
    }
  };
  walk(page);
  ASSERT_TRUE(search);
  // set_text() emits the change signal at once, so the model has the query by the next line. The
  // rows follow later, which is why the loop is run before looking for Clear.
  search->set_text("nothing like it");
  EXPECT_EQ(page.model().query(), "nothing like it");
  // The result is not checked here; the assertion below fails instead and prints what the page was
  // showing.
  testing::iterateUntil([&] { return buttonLabelled(page, "Clear") != nullptr; });
  Gtk::Button *clear = buttonLabelled(page, "Clear");
  ASSERT_TRUE(clear) << "the Nothing matches state offers Clear; shown: "
                     << ::testing::PrintToString(texts(page));
  EXPECT_TRUE(has(texts(page), "Nothing matches"));
  clear->clicked();
  testing::iterateUntil([&] { return has(texts(page), "Garage PC"); });
  // Clear has to empty the field as well as the model's query, or the typed text would stay above
  // an unfiltered list.
  EXPECT_EQ(search->get_text(), "");
  EXPECT_TRUE(has(texts(page), "Garage PC"));
}

// Switching the filter tabs rebuilds the list, the footer and the notices each time; the
// widgets of a rebuild go with the next one, so ten switches leave as many widgets alive as
// two did.
TEST_F(DevicesViewTest, TenRebuildsLeaveNoWidgetBehind) {
  // Garage PC is the only one offline, so its label tells the two filters apart: gone under
  // "online", back under "all".
  auto shown = show(json::array({device("dev-1", "Desk", true), device("b", "Garage PC", false),
                                 device("c", "Studio", true, "windows", 1)}));
  DevicesPage &page = shown->page;
  testing::settle();

  // Made after the first build has settled, so counting begins with a finished page.
  testing::LiveWidgets live;
  const char *filters[] = {"online", "all"};
  std::vector<std::size_t> counts;
  for (int i = 0; i < 10; ++i) {
    const std::string filter = filters[i % 2];
    page.model().setFilter(filter);
    ASSERT_TRUE(testing::iterateUntil([&] {
      // Waits for the label to vanish on even rounds and to return on odd ones; the comparison
      // covers both.
      return has(texts(page), "Garage PC") == (filter == "all");
    }));
    // Gives widgets of the previous build time to be released before they are counted.
    testing::settle();
    counts.push_back(live.count());
  }
  // If nothing were counted, the equalities below would hold without proving anything.
  EXPECT_GT(counts[0], 0u);
  // Only rounds with the same filter are compared, as "online" lists two devices and "all" three.
  // Rounds 0 and 8 are both "online", 1 and 9 both "all".
  EXPECT_EQ(counts[8], counts[0]) << ::testing::PrintToString(counts);
  EXPECT_EQ(counts[9], counts[1]) << ::testing::PrintToString(counts);
}

TEST_F(DevicesViewTest, AskDialogAnswersAndClosesWithoutAnAnswer) {
  Gtk::OffscreenWindow window;
  ui::WindowOverlay overlay;
  // An empty box is enough: the dialog is given a widget inside the overlay and appears as a modal
  // of that overlay.
  Gtk::Box root;
  overlay.setContent(root);
  window.add(overlay);
  window.set_size_request(800, 600);
  window.show_all();
  ShareAskWords words{l10nFor(false)};
  json ask{{"askId", "a1"}, {"title", words.title("Sam")}, {"body", words.body()}};

  auto closing = std::make_shared<AskClosing>();
  // The outer optional of the outcome tells whether the dialog returned at all, the inner one
  // whether the user answered.
  auto out = std::make_shared<testing::Outcome<std::optional<bool>>>();
  // The dialog is already up when spawn() returns, so the modal can be counted without running the
  // loop first.
  quvo::async::spawn(testing::capture(askToShareDialog(root, ask, closing), out));
  ASSERT_EQ(overlay.modalCount(), 1u);
  EXPECT_TRUE(has(texts(*overlay.topModal()), "Sam asks to see your screen"));
  Gtk::Button *allow = buttonLabelled(*overlay.topModal(), "Allow");
  ASSERT_TRUE(allow);
  allow->clicked();
  ASSERT_TRUE(testing::iterateUntil([&] { return out->done; }));
  EXPECT_EQ(out->value, std::optional<std::optional<bool>>(true));
  // The modal must be gone by the time the answer is delivered.
  EXPECT_EQ(overlay.modalCount(), 0u);

  // A new closing signal and a new outcome, so that nothing from the first dialog can satisfy the
  // checks of the second.
  auto closing2 = std::make_shared<AskClosing>();
  auto out2 = std::make_shared<testing::Outcome<std::optional<bool>>>();
  quvo::async::spawn(testing::capture(askToShareDialog(root, ask, closing2), out2));
  ASSERT_EQ(overlay.modalCount(), 1u);
  // Ends the dialog from outside, with no button pressed.
  closing2->complete();
  ASSERT_TRUE(testing::iterateUntil([&] { return out2->done; }));
  ASSERT_TRUE(out2->value.has_value());
  // An empty answer is different from false, which would mean that the user had refused.
  EXPECT_FALSE(out2->value->has_value()) << "closed by the server: no answer";
  EXPECT_EQ(overlay.modalCount(), 0u);
}

}  // namespace
}  // namespace quvo::app
