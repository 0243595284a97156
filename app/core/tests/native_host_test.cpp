/*
 * Checks how the static NativeHost layer turns raw answers from the platform's method channel into
 * booleans, sentences and exceptions. A fake channel plays the host: a test scripts an answer for
 * a method name, runs the coroutine to its end, then looks at the result and at the calls the
 * channel recorded. NativeHost keeps a cache of capabilities, and that cache decides whether input
 * and capture calls are sent at all, so many tests load it first. Because this state is static,
 * the fixture resets it before and after each of its tests.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "app/core/host_channel_error.hpp"
#include "app/core/native_host.hpp"
#include "app/core/state_error.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "platform/async/ops.hpp"
#include "platform/ui/file_saver.hpp"

namespace quvo::app {
namespace {

using quvo::async::FakeTimers;
using quvo::async::Millis;
using quvo::async::runUntilComplete;
using quvo::async::Task;
using quvo::engine::MethodResult;
using quvo::engine::Value;
using quvo::engine::ValueMap;
using testing::FakeHostChannel;

// These sentences are compared word for word, so a change of wording in NativeHost has to be made
// here too.
constexpr const char *kNoDisplay = "No desktop session was found, so this computer cannot be shared.";
constexpr const char *kPipewire = "Sharing on Wayland needs PipeWire. Install it, then try again.";
constexpr const char *kPortalMissing =
    "Sharing on Wayland needs xdg-desktop-portal and the portal package for your desktop. "
    "Install them, then try again.";
constexpr const char *kNeedsAudio =
    "Quvo Remote needs PipeWire or PulseAudio running on this computer, even with no sound "
    "card. Start one, then try again.";

// An X11 desktop where input, text, display switching and the hotkey are all available.
const ValueMap kX11{{"sessionType", "x11"}, {"capture", "x11"}, {"control", true},
                    {"text", true},         {"displays", true}, {"hotkey", true},
                    {"tray", true},         {"reasonCode", ""}};
// A Wayland desktop that captures through the portal. Control and text work, but displays cannot
// be switched and there is no hotkey. The capture value "portal" is what leads prepareCapture and
// stopCapture to the portal methods.
const ValueMap kPortal{{"sessionType", "wayland"}, {"capture", "portal"}, {"control", true},
                       {"text", true},             {"displays", false},   {"hotkey", false},
                       {"reasonCode", ""}};

// Connects the static NativeHost to a fake channel and fake timers for the length of one test, and
// offers helpers that fill the cache and reduce a task's outcome to a string that is easy to
// compare.
class NativeHostTest : public ::testing::Test {
 protected:
  // Declared before host, which is built from it, so it is also destroyed after it.
  FakeTimers timers;
  FakeHostChannel host{timers};

  void SetUp() override {
    // Clears cached capabilities and remembered grants that an earlier test may have left in the
    // static state.
    NativeHost::reset();
    NativeHost::setChannel(&host);
    NativeHost::setTimers(timers);
  }
  void TearDown() override {
    // The channel is a member of this fixture and the file saver is a local of a test body, so
    // their pointers must be dropped here. Otherwise the static layer would still hold them after
    // the objects are gone.
    NativeHost::reset();
    NativeHost::setChannel(nullptr);
    NativeHost::setTimers(quvo::async::systemTimers());
    NativeHost::setFileSaver(nullptr);
  }

  void loadCapabilities(const ValueMap &caps) {
    host.answer("capabilities", caps);
    runUntilComplete(NativeHost::refreshCapabilities());
    // Drops the scripted answer so that it cannot serve a later refresh; each test then states
    // what the next refresh receives.
    host.forget("capabilities");
  }

  // Runs the task and names its outcome: the code of a channel error, "not implemented", or "no
  // failure". An exception of another type leaves the helper and fails the test, so a failure of
  // the wrong kind is not mistaken for success.
  template <typename T>
  static std::string codeOf(Task<T> task) {
    try {
      (void)runUntilComplete(std::move(task));
    } catch (const HostChannelError &e) {
      return e.code();
    } catch (const HostNotImplementedError &) {
      return "not implemented";
    }
    return "no failure";
  }

  // The counterpart for failures that carry a sentence for the user. A raw channel error is not
  // caught here, so a test that uses this helper also proves that the error was translated.
  template <typename T>
  static std::string stateErrorOf(Task<T> task) {
    try {
      (void)runUntilComplete(std::move(task));
    } catch (const StateError &e) {
      return e.message();
    }
    return "no failure";
  }
};

TEST_F(NativeHostTest, InitializeWaitsAtMostOneAndAHalfSeconds) {
  // The answer comes after 2000 ms but the wait ends at 1500 ms. Advancing by 1499 leaves
  // initialize waiting, 1 more ends the wait with an empty cache, and another 500 brings the late
  // answer.
  host.answer("capabilities", kX11, Millis(2000));
  bool started = false;
  // The flag is passed as a parameter, not captured. Captures live in the lambda object, which is
  // gone after this statement while the coroutine is still suspended; parameters are kept in the
  // coroutine frame.
  quvo::async::spawn([](bool *done) -> Task<void> {
    co_await NativeHost::initialize();
    *done = true;
  }(&started));
  timers.advance(Millis(1499));
  EXPECT_FALSE(started);
  timers.advance(Millis(1));
  EXPECT_TRUE(started);
  // After the timeout the getters report what an empty cache means: no control and an "unknown"
  // session type.
  EXPECT_FALSE(NativeHost::canControl());
  EXPECT_EQ(NativeHost::linuxSessionType(), "unknown");
  // The late answer still fills the cache, with no further call.
  timers.advance(Millis(500));
  EXPECT_TRUE(NativeHost::canControl());
  EXPECT_TRUE(NativeHost::canTypeText());
  EXPECT_EQ(NativeHost::linuxSessionType(), "x11");
  EXPECT_EQ(host.count("capabilities"), 1u);
}

TEST_F(NativeHostTest, PlatformAnswersReadTheCache) {
  struct Case {
    const char *name;
    ValueMap caps;
    // The rows below fill these in this order: control, text, portal, displays.
    bool control, text, portal, displays;
    const char *sessionType;
    std::optional<std::string> hotkey;
    std::optional<std::string> reason;
  };
  // Only a real boolean true switches something on, so "true", 1 and null all count as false. The
  // session type is treated differently and turned into text: 5 becomes "5", while a missing or
  // null value becomes "unknown".
  const std::vector<Case> cases = {
      {"x11 with XTest", kX11, true, true, false, true, "x11", "Ctrl+Alt+Shift+X", std::nullopt},
      {"portal", kPortal, true, true, true, false, "wayland", std::nullopt, std::nullopt},
      {"no XTest",
       ValueMap{{"sessionType", "x11"}, {"capture", "none"}, {"control", false},
                {"reasonCode", "no-xtest"}},
       false, false, false, false, "x11", std::nullopt,
       "This X server has no XTest extension, so this computer can be seen but not controlled."},
      {"values of other types count as false",
       ValueMap{{"control", "true"}, {"text", 1}, {"displays", nullptr}, {"capture", 1},
                {"hotkey", "yes"}, {"sessionType", 5}},
       false, false, false, false, "5", std::nullopt, std::nullopt},
      {"empty", ValueMap{}, false, false, false, false, "unknown", std::nullopt, std::nullopt},
      {"null session type", ValueMap{{"sessionType", nullptr}}, false, false, false, false,
       "unknown", std::nullopt, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    loadCapabilities(c.caps);
    EXPECT_EQ(NativeHost::canControl(), c.control);
    EXPECT_EQ(NativeHost::canTypeText(), c.text);
    EXPECT_EQ(NativeHost::portalCapture(), c.portal);
    EXPECT_EQ(NativeHost::switchableDisplays(), c.displays);
    EXPECT_EQ(NativeHost::linuxSessionType(), c.sessionType);
    // This follows the session type alone, so it is true even for the X11 row without control.
    EXPECT_EQ(NativeHost::agentWindowBindable(), std::string(c.sessionType) == "x11");
    EXPECT_EQ(NativeHost::panicHotkey(), c.hotkey);
    EXPECT_EQ(NativeHost::cannotControlReason(), c.reason);
  }
  // These hold although the cache loaded last contains nothing but a null session type.
  EXPECT_EQ(NativeHost::platform(), "linux");
  EXPECT_TRUE(NativeHost::desktop());
  EXPECT_TRUE(NativeHost::canShareThisDevice());
}

TEST_F(NativeHostTest, FailedRefreshEmptiesTheCache) {
  // Three ways for a refresh to bring no map: an error, a missing method and a null answer. Each
  // must empty the cache, because keeping the old entries would leave control switched on with
  // nothing behind it.
  for (auto result : {MethodResult::error("BOOM", "x"), MethodResult::notImplemented(),
                      MethodResult::success(Value())}) {
    loadCapabilities(kX11);
    // Without a filled cache at this point, the checks below would pass for nothing.
    ASSERT_TRUE(NativeHost::canControl());
    host.script("capabilities", result);
    runUntilComplete(NativeHost::refreshCapabilities());
    host.forget("capabilities");
    EXPECT_TRUE(NativeHost::capabilities().empty());
    EXPECT_FALSE(NativeHost::canControl());
  }
}

TEST_F(NativeHostTest, ReasonsInBothLanguages) {
  struct Case {
    const char *code;
    std::optional<std::string> english;
    std::optional<std::string> arabic;
  };
  // The lookup is exact: "No-Display" finds nothing, and the empty code, which the capability maps
  // use when there is no problem, gives no sentence.
  const std::vector<Case> cases = {
      {"no-display", kNoDisplay, "لم نجد جلسة سطح مكتب، لذلك لا يمكن مشاركة هذا الجهاز."},
      {"no-xtest",
       "This X server has no XTest extension, so this computer can be seen but not controlled.",
       "لا يتضمن خادم X هذا إضافة XTest، لذا يمكن رؤية هذا الجهاز دون التحكم فيه."},
      {"portal-missing", kPortalMissing,
       "تتطلب المشاركة على Wayland وجود xdg-desktop-portal وحزمة البوابة الخاصة بسطح المكتب "
       "لديك. ثبّتهما ثم أعد المحاولة."},
      {"pipewire-missing", kPipewire,
       "تتطلب المشاركة على Wayland وجود PipeWire. ثبّته ثم أعد المحاولة."},
      {"wayland-view-only",
       "This desktop lets others see your screen but not control it. It has no remote control "
       "portal and does not offer the input that Sway and other wlroots desktops do.",
       "يتيح سطح المكتب هذا للآخرين رؤية شاشتك دون التحكم فيها، إذ لا يحتوي على بوابة للتحكم "
       "عن بعد، ولا يوفر وسيلة الإدخال المتاحة في Sway وأسطح مكتب wlroots الأخرى."},
      {"wayland-input-not-granted",
       "You did not allow remote control in your desktop's window. End this session and share "
       "again to allow it.",
       "لم تسمح بالتحكم عن بعد في نافذة سطح المكتب. للسماح به، أنهِ هذه الجلسة ثم شارك شاشتك "
       "من جديد."},
      {"", std::nullopt, std::nullopt},
      {"No-Display", std::nullopt, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    // The language is static state, so each row sets it both ways and does not rely on what the
    // previous row left.
    NativeHost::setHostArabic(false);
    EXPECT_EQ(NativeHost::linuxReason(c.code), c.english);
    NativeHost::setHostArabic(true);
    EXPECT_EQ(NativeHost::linuxReason(c.code), c.arabic);
  }
}

TEST_F(NativeHostTest, PermissionsAddTheReason) {
  // A host without this method is reported as having neither input nor screen access, with the
  // no-display sentence as the reason. The caller gets a usable map and no exception.
  host.notImplemented("permissions");
  ValueMap missing = runUntilComplete(NativeHost::permissions());
  EXPECT_EQ(missing, (ValueMap{{"input", false}, {"screen", false}, {"reason", kNoDisplay}}));
  // The sentence is chosen when the call is made, so the same scripted answer now yields Arabic.
  NativeHost::setHostArabic(true);
  EXPECT_EQ(runUntilComplete(NativeHost::permissions())["reason"],
            Value("لم نجد جلسة سطح مكتب، لذلك لا يمكن مشاركة هذا الجهاز."));
  NativeHost::setHostArabic(false);

  host.forget("permissions");
  // The host's entries are kept and "reason" is added beside them. An empty reason code gives an
  // empty string, so callers can read the key in either case.
  host.answer("permissions", ValueMap{{"input", true}, {"screen", true}, {"text", true},
                                      {"secureAttention", false}, {"reasonCode", ""}});
  ValueMap granted = runUntilComplete(NativeHost::permissions());
  EXPECT_EQ(granted["input"], Value(true));
  EXPECT_EQ(granted["reason"], Value(""));
  EXPECT_EQ(granted["reasonCode"], Value(""));

  host.forget("permissions");
  host.answer("permissions", ValueMap{{"input", false}, {"reasonCode", "wayland-input-not-granted"}});
  EXPECT_EQ(runUntilComplete(NativeHost::permissions())["reason"],
            Value("You did not allow remote control in your desktop's window. End this session "
                  "and share again to allow it."));

  host.forget("permissions");
  // A null answer counts as an empty map: no permission is invented, only the empty reason is
  // added.
  host.answer("permissions", Value());
  EXPECT_EQ(runUntilComplete(NativeHost::permissions()), (ValueMap{{"reason", ""}}));

  host.forget("permissions");
  // Unlike a missing method, a real error is not softened and reaches the caller with its code.
  host.fail("permissions", "BOOM", "broken");
  EXPECT_EQ(codeOf(NativeHost::permissions()), "BOOM");
}

TEST_F(NativeHostTest, InputNeedsControlAndPassesRefusals) {
  const Value message = ValueMap{{"type", "input"}, {"action", "key"}, {"key", "KeyA"}, {"down", true}};
  // The cache is still empty here, so input is refused locally and the host never sees the
  // message.
  EXPECT_EQ(codeOf(NativeHost::input(message)), "CONTROL_DISABLED");
  EXPECT_EQ(host.count("input"), 0u);

  loadCapabilities(kX11);
  struct Case {
    const char *name;
    MethodResult answer;
    const char *outcome;
  };
  // With control in the cache, the host's answer decides. Null and true both mean accepted, false
  // becomes the same CONTROL_DISABLED failure as the local refusal, and the host's own errors keep
  // their codes.
  const std::vector<Case> cases = {
      {"null", MethodResult::success(), "no failure"},
      {"true", MethodResult::success(true), "no failure"},
      {"false", MethodResult::success(false), "CONTROL_DISABLED"},
      {"unseen window", MethodResult::error("UNSEEN_WINDOW", "The keyboard focus is not on the shared screen."),
       "UNSEEN_WINDOW"},
      {"rejected", MethodResult::error("INPUT_REJECTED", "Invalid or unsupported input."),
       "INPUT_REJECTED"},
      {"not implemented", MethodResult::notImplemented(), "not implemented"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host.forget("input");
    host.script("input", c.answer);
    EXPECT_EQ(codeOf(NativeHost::input(message)), c.outcome);
    // ASSERT stops the test here, because the next line dereferences the pointer.
    ASSERT_NE(host.last("input"), nullptr);
    EXPECT_EQ(host.last("input")->arguments, message);
  }
}

TEST_F(NativeHostTest, InputCallsNeedControl) {
  // Nothing was granted and the cache is empty, so these calls finish without a word to the host.
  // This differs from input, which fails with CONTROL_DISABLED in the same state.
  runUntilComplete(NativeHost::release());
  runUntilComplete(NativeHost::authorize(true));
  runUntilComplete(NativeHost::authorize(false));
  runUntilComplete(NativeHost::releasePressed());
  EXPECT_TRUE(host.calls().empty());

  loadCapabilities(kX11);
  host.answer("authorize").answer("releaseInput");
  runUntilComplete(NativeHost::authorize(true));
  EXPECT_EQ(host.last("authorize")->arguments, Value(ValueMap{{"enabled", true}}));
  runUntilComplete(NativeHost::releasePressed());
  EXPECT_EQ(host.count("releaseInput"), 1u);

  host.forget("authorize");
  // Failures of authorize and releaseInput reach the caller, so a grant that the host refused
  // cannot pass for one that worked.
  host.fail("authorize", "PERMISSION_REQUIRED", "Input is not available in this session.");
  EXPECT_EQ(codeOf(NativeHost::authorize(true)), "PERMISSION_REQUIRED");
  host.forget("releaseInput");
  host.notImplemented("releaseInput");
  EXPECT_EQ(codeOf(NativeHost::releasePressed()), "not implemented");

  // "release" swallows both kinds of failure.
  for (auto result : {MethodResult::error("X", "y"), MethodResult::notImplemented()}) {
    host.forget("release");
    host.script("release", result);
    EXPECT_EQ(codeOf(NativeHost::release()), "no failure");
  }
}

// What was started must be undone even when the cache no longer says that it is possible, so the
// layer has to remember it apart from the cache. This test starts a portal session, grants input,
// empties the cache and then cleans up.
TEST_F(NativeHostTest, CleanUpDoesNotDependOnTheCache) {
  loadCapabilities(kPortal);
  host.answer("portal.start", ValueMap{{"input", true}, {"text", true}});
  // prepareCapture asks for the capabilities again by itself, so the earlier load is not enough
  // and an answer must be ready here.
  host.answer("capabilities", kPortal);
  runUntilComplete(NativeHost::prepareCapture());
  host.forget("capabilities");
  EXPECT_EQ(host.count("portal.start"), 1u);
  host.answer("authorize");
  runUntilComplete(NativeHost::authorize(true));

  // A later refresh fails and empties the cache.
  host.fail("capabilities", "BOOM", "x");
  runUntilComplete(NativeHost::refreshCapabilities());
  // Both must be false now, or the clean-up calls below could be explained by the cache alone.
  ASSERT_FALSE(NativeHost::canControl());
  ASSERT_FALSE(NativeHost::portalCapture());

  host.answer("release").answer("portal.stop");
  runUntilComplete(NativeHost::release());
  runUntilComplete(NativeHost::stopCapture());
  EXPECT_EQ(host.count("release"), 1u);
  EXPECT_EQ(host.count("portal.stop"), 1u);

  // Once released and stopped, nothing more is owed.
  runUntilComplete(NativeHost::release());
  runUntilComplete(NativeHost::stopCapture());
  EXPECT_EQ(host.count("release"), 1u);
  EXPECT_EQ(host.count("portal.stop"), 1u);
}

TEST_F(NativeHostTest, RevokingControlReachesTheHostAfterAnEmptiedCache) {
  loadCapabilities(kX11);
  host.answer("authorize");
  runUntilComplete(NativeHost::authorize(true));
  host.fail("capabilities", "BOOM", "x");
  runUntilComplete(NativeHost::refreshCapabilities());
  // Sent although the cache is empty, because an earlier grant is still open on the host. The
  // count goes from 1 for the grant to 2 for the revocation, and the refused attempt below leaves
  // it at 2.
  runUntilComplete(NativeHost::authorize(false));
  EXPECT_EQ(host.count("authorize"), 2u);
  EXPECT_EQ(host.last("authorize")->arguments, Value(ValueMap{{"enabled", false}}));
  // Turning it on again without control sends nothing.
  runUntilComplete(NativeHost::authorize(true));
  EXPECT_EQ(host.count("authorize"), 2u);
}

TEST_F(NativeHostTest, MediaEngineNeedsAnAudioServer) {
  // Only a clear false stops the media engine. True, null and a host that does not know the method
  // all let it go on, as the loop below shows.
  host.answer("audioServer", false);
  EXPECT_EQ(stateErrorOf(NativeHost::ensureMediaEngine()), kNeedsAudio);
  NativeHost::setHostArabic(true);
  EXPECT_EQ(stateErrorOf(NativeHost::ensureMediaEngine()),
            "يحتاج قوفو إلى تشغيل PipeWire أو PulseAudio على هذا الجهاز، حتى لو لم تكن فيه بطاقة "
            "صوت. شغّل أحدهما ثم أعد المحاولة.");
  for (auto result : {MethodResult::success(true), MethodResult::success(), MethodResult::notImplemented()}) {
    host.forget("audioServer");
    host.script("audioServer", result);
    EXPECT_EQ(stateErrorOf(NativeHost::ensureMediaEngine()), "no failure");
  }
  host.forget("audioServer");
  // A failed check is not read as "no audio server"; the host's error code comes through in its
  // place.
  host.fail("audioServer", "BOOM", "x");
  EXPECT_EQ(codeOf(NativeHost::ensureMediaEngine()), "BOOM");
}

// Collects the text of message and debug lines logged under "quvo-core" for as long as the object
// lives. Other levels, such as warnings, keep going to their usual handler.
struct LogCapture {
  std::vector<std::string> lines;
  guint id = 0;
  LogCapture() {
    // The handler is given the address of this object, so a LogCapture must stay where it was
    // created until its destructor removes the handler.
    id = g_log_set_handler(
        "quvo-core", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_DEBUG),
        +[](const gchar *, GLogLevelFlags, const gchar *message, gpointer self) {
          static_cast<LogCapture *>(self)->lines.emplace_back(message);
        },
        this);
  }
  ~LogCapture() { g_log_remove_handler("quvo-core", id); }
};

TEST_F(NativeHostTest, PrepareCaptureOnWaylandWithoutPortal) {
  // The cache is not loaded first: prepareCapture fetches the capabilities itself and judges by
  // the fresh answer.
  host.answer("capabilities", ValueMap{{"sessionType", "wayland"}, {"capture", "none"},
                                       {"reasonCode", "pipewire-missing"}});
  EXPECT_EQ(stateErrorOf(NativeHost::prepareCapture()), kPipewire);
  host.forget("capabilities");
  // Without a reason code, a Wayland session that cannot capture falls back to the sentence about
  // the missing portal.
  host.answer("capabilities", ValueMap{{"sessionType", "wayland"}, {"capture", "none"}});
  EXPECT_EQ(stateErrorOf(NativeHost::prepareCapture()), kPortalMissing);
  EXPECT_EQ(host.count("portal.start"), 0u);

  // X11, or no desktop at all: the capture itself decides.
  for (const ValueMap &caps : {kX11, ValueMap{}}) {
    host.forget("capabilities");
    host.answer("capabilities", caps);
    // An X11 session and an empty answer both pass without starting a portal session.
    EXPECT_EQ(stateErrorOf(NativeHost::prepareCapture()), "no failure");
  }
  EXPECT_EQ(host.count("portal.start"), 0u);
}

TEST_F(NativeHostTest, PortalRefusalsBecomeSentences) {
  struct Case {
    const char *code;
    std::string english;
    std::string arabic;
  };
  // Each code from portal.start becomes a sentence for the user. The host's own words, "the portal
  // said no", are kept out of it and appear only in the log.
  const std::vector<Case> cases = {
      {"PORTAL_DENIED", "Screen sharing was not granted.", "Screen sharing was not granted."},
      {"PIPEWIRE_MISSING", kPipewire, "تتطلب المشاركة على Wayland وجود PipeWire. ثبّته ثم أعد المحاولة."},
      {"PORTAL_UNAVAILABLE", kPortalMissing,
       "تتطلب المشاركة على Wayland وجود xdg-desktop-portal وحزمة البوابة الخاصة بسطح المكتب "
       "لديك. ثبّتهما ثم أعد المحاولة."},
      {"PORTAL_FAILED", "Your desktop could not start screen sharing. Try again.",
       "تعذّر على سطح المكتب بدء مشاركة الشاشة. أعد المحاولة."},
  };
  host.answer("capabilities", kPortal);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    host.forget("portal.start");
    host.fail("portal.start", c.code, "the portal said no");
    // Created anew for each row, so the lines start empty and the handler is removed when the row
    // ends.
    LogCapture log;
    NativeHost::setHostArabic(false);
    EXPECT_EQ(stateErrorOf(NativeHost::prepareCapture()), c.english);
    NativeHost::setHostArabic(true);
    EXPECT_EQ(stateErrorOf(NativeHost::prepareCapture()), c.arabic);
    // back() on an empty vector is undefined, so the test must stop here if nothing was logged.
    ASSERT_FALSE(log.lines.empty());
    // The log keeps the raw code and text, for example "quvo: portal: PIPEWIRE_MISSING: the portal
    // said no".
    EXPECT_EQ(log.lines.back(), std::string("quvo: portal: ") + c.code + ": the portal said no");
  }
  host.forget("portal.start");
  // A missing method is not a refusal by the portal, so it is passed on and not turned into a
  // sentence.
  host.notImplemented("portal.start");
  EXPECT_EQ(codeOf(NativeHost::prepareCapture()), "not implemented");
}

TEST_F(NativeHostTest, StopCaptureOnlyForThePortal) {
  loadCapabilities(kX11);
  // X11 capture has no portal session to stop, so nothing is sent.
  runUntilComplete(NativeHost::stopCapture());
  EXPECT_EQ(host.count("portal.stop"), 0u);
  loadCapabilities(kPortal);
  host.fail("portal.stop", "X", "y");
  // An error while stopping is swallowed, but a missing method still reaches the caller. release
  // differs in that it swallows both.
  EXPECT_EQ(codeOf(NativeHost::stopCapture()), "no failure");
  host.forget("portal.stop");
  host.notImplemented("portal.stop");
  EXPECT_EQ(codeOf(NativeHost::stopCapture()), "not implemented");
}

TEST_F(NativeHostTest, DisplaysAndCaptureSize) {
  host.answer("selectDisplay", true);
  EXPECT_TRUE(runUntilComplete(NativeHost::configureCapture("1")));
  EXPECT_EQ(host.last("selectDisplay")->arguments, Value(ValueMap{{"sourceId", "1"}}));
  EXPECT_TRUE(runUntilComplete(NativeHost::configureCapture(std::nullopt)));
  // Having no source is sent as an explicit null; the key is not left out.
  EXPECT_EQ(host.last("selectDisplay")->arguments, Value(ValueMap{{"sourceId", nullptr}}));
  host.forget("selectDisplay");
  // The answer must be the boolean true; the number 1 does not count as success.
  host.answer("selectDisplay", 1);
  EXPECT_FALSE(runUntilComplete(NativeHost::configureCapture("1")));
  host.forget("selectDisplay");
  host.fail("selectDisplay", "BOOM");
  EXPECT_EQ(codeOf(NativeHost::configureCapture("1")), "BOOM");

  host.answer("displayIdentity", "DP-1:0,0,1920,1080");
  EXPECT_EQ(runUntilComplete(NativeHost::displayIdentity("0")), "DP-1:0,0,1920,1080");
  EXPECT_EQ(host.last("displayIdentity")->arguments, Value(ValueMap{{"sourceId", "0"}}));
  host.forget("displayIdentity");
  // A null identity means that none is known and gives an empty optional, while an error is passed
  // on with its code.
  host.answer("displayIdentity", Value());
  EXPECT_EQ(runUntilComplete(NativeHost::displayIdentity("9")), std::nullopt);
  host.forget("displayIdentity");
  host.fail("displayIdentity", "BOOM");
  EXPECT_EQ(codeOf(NativeHost::displayIdentity("9")), "BOOM");

  struct Case {
    const char *name;
    MethodResult answer;
    std::optional<CaptureSize> size;
  };
  // A size needs a positive width and a positive height, so 1920 by 0 gives none. Errors and a
  // missing method also give an empty optional here, unlike displayIdentity, where an error is
  // thrown.
  const std::vector<Case> cases = {
      {"both positive", MethodResult::success(ValueMap{{"width", 1920}, {"height", 1080}}),
       CaptureSize{1920, 1080}},
      {"zero height", MethodResult::success(ValueMap{{"width", 1920}, {"height", 0}}), std::nullopt},
      {"missing width", MethodResult::success(ValueMap{{"height", 1080}}), std::nullopt},
      {"null", MethodResult::success(), std::nullopt},
      {"error", MethodResult::error("X"), std::nullopt},
      {"not implemented", MethodResult::notImplemented(), std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host.forget("captureSize");
    host.script("captureSize", c.answer);
    EXPECT_EQ(runUntilComplete(NativeHost::captureSize("1")), c.size);
  }
}

TEST_F(NativeHostTest, ForegroundTarget) {
  struct Case {
    const char *name;
    MethodResult answer;
    ForegroundTarget target;
  };
  // A host that says nothing useful is taken to be on the approved display: an empty map, a value
  // that is not a map and a missing method all give true with window 0. An explicit false or an
  // error gives false, so a failed check does not count as approval.
  const std::vector<Case> cases = {
      {"empty map", MethodResult::success(ValueMap{}), {true, 0}},
      {"not a map", MethodResult::success(Value("x")), {true, 0}},
      {"off the display", MethodResult::success(ValueMap{{"onApprovedDisplay", false}, {"windowId", 42}}),
       {false, 42}},
      {"on the display", MethodResult::success(ValueMap{{"onApprovedDisplay", true}, {"windowId", 7}}),
       {true, 7}},
      {"error", MethodResult::error("X"), {false, 0}},
      {"not implemented", MethodResult::notImplemented(), {true, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host.forget("foregroundTarget");
    host.script("foregroundTarget", c.answer);
    EXPECT_EQ(runUntilComplete(NativeHost::foregroundTarget()), c.target);
  }
}

TEST_F(NativeHostTest, FullscreenAndNoOps) {
  host.answer("fullscreen");
  runUntilComplete(NativeHost::setAppFullscreen(true));
  EXPECT_EQ(host.last("fullscreen")->arguments, Value(ValueMap{{"enabled", true}}));
  host.forget("fullscreen");
  host.fail("fullscreen", "BOOM");
  EXPECT_EQ(codeOf(NativeHost::setAppFullscreen(false)), "BOOM");

  // The fullscreen calls above were recorded too and would make the check for an empty list fail.
  host.clearCalls();
  // These three complete without sending anything to the host.
  runUntilComplete(NativeHost::keepScreenOn(true));
  runUntilComplete(NativeHost::showShareAsk(ValueMap{{"id", "a"}}));
  runUntilComplete(NativeHost::cancelShareAsk("a"));
  EXPECT_TRUE(host.calls().empty());

  auto name = NativeHost::localHostName();
  // ASSERT protects the dereference on the next line.
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
}

// Stands in for the save dialog. An empty choice plays a user who cancels, failWrite plays a disk
// error, and a successful save is recorded with its name and bytes.
class FakeSaver final : public quvo::ui::FileSaver {
 public:
  std::optional<std::string> chosen;
  bool failWrite = false;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> saved;

  Task<std::optional<std::string>> chooseSaveLocation(std::string) override { co_return chosen; }
  Task<bool> save(std::string name, std::vector<std::uint8_t> bytes) override {
    // Cancelling is checked before the write failure, so failWrite has an effect only once a
    // location is chosen.
    if (!chosen) {
      co_return false;
    }
    if (failWrite) {
      throw std::runtime_error("disk full");
    }
    saved.emplace_back(std::move(name), std::move(bytes));
    co_return true;
  }
};

TEST_F(NativeHostTest, SaveLocalFileGoesThroughTheSaveDialog) {
  // With no saver set, the call throws logic_error. That is a different family from the
  // runtime_error of a failed write at the end, so the two cannot be confused.
  EXPECT_THROW(runUntilComplete(NativeHost::saveLocalFile("a.txt", {'a'})), std::logic_error);
  FakeSaver saver;
  NativeHost::setFileSaver(&saver);
  // Nothing is chosen yet, so this is the cancelled dialog: false, with no exception.
  EXPECT_FALSE(runUntilComplete(NativeHost::saveLocalFile("a.txt", {'a'})));
  saver.chosen = "/tmp/a.txt";
  EXPECT_TRUE(runUntilComplete(NativeHost::saveLocalFile("quvo-sessions.json", {'{', '}'})));
  ASSERT_EQ(saver.saved.size(), 1u);
  EXPECT_EQ(saver.saved[0].first, "quvo-sessions.json");
  EXPECT_EQ(saver.saved[0].second, (std::vector<std::uint8_t>{'{', '}'}));
  saver.failWrite = true;
  // The saver's exception reaches the caller and is not reduced to false, which would look like a
  // cancelled dialog.
  EXPECT_THROW(runUntilComplete(NativeHost::saveLocalFile("a.txt", {'a'})), std::runtime_error);
}

TEST(FakeHostChannelTest, HeldCallsAndCallsFromTheHost) {
  FakeHostChannel host;
  // A held call gets no answer until complete is called, which lets a test look at the state in
  // between.
  host.hold("sessionClipboardRead");
  bool done = false;
  MethodResult seen = MethodResult::notImplemented();
  const Value args = ValueMap{{"formats", Value::List{"text/plain"}}};
  // The arguments are parameters for the same reason as in the initialize test: the coroutine
  // outlives the lambda object. The references and pointers refer to locals that live until the
  // end of the test.
  quvo::async::spawn([](FakeHostChannel &h, bool *d, MethodResult *r, Value a) -> Task<void> {
    *r = co_await h.invoke("sessionClipboardRead", std::move(a));
    *d = true;
  }(host, &done, &seen, args));
  EXPECT_FALSE(done);
  EXPECT_EQ(host.waiting("sessionClipboardRead"), 1u);
  EXPECT_TRUE(host.complete("sessionClipboardRead", MethodResult::success(ValueMap{{"format", "text/plain"}})));
  // complete resumes the waiting coroutine before it returns, so the flag is already set without
  // running a loop.
  EXPECT_TRUE(done);
  EXPECT_EQ(seen.value()["format"], Value("text/plain"));

  // A call from the host with no handler set is answered as not implemented.
  EXPECT_TRUE(runUntilComplete(host.deliver("shell.stop")).isNotImplemented());
  // The handler replies to one method only. For "portal.closed" it returns without using the
  // reply, and the host sees that as not implemented too.
  host.setMethodCallHandler([](quvo::engine::MethodCall call, quvo::engine::MethodReply reply) {
    if (call.method == "shell.panic") {
      reply.success(true);
    }
  });
  EXPECT_EQ(runUntilComplete(host.deliver("shell.panic")).value(), Value(true));
  EXPECT_TRUE(runUntilComplete(host.deliver("portal.closed")).isNotImplemented());
}

}  // namespace
}  // namespace quvo::app
