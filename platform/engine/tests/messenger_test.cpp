/*
 * These tests join both ends of a messenger in one process and check raw messages, then the method
 * channels on top of them, then the plug-in registry. A message sent at one end is queued, reaches
 * the handler of the same channel name at the other end, and its reply travels back to the
 * sender's callback. Delivery happens while runUntil or runUntilComplete runs, so a test sets its
 * handlers, sends, and then waits for an effect it can observe. Each test has its own messenger,
 * so handlers and queued messages do not carry over.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/ops.hpp"
#include "platform/engine/messenger.hpp"
#include "platform/engine/method_channel.hpp"
#include "platform/engine/plugin_registry.hpp"
#include "platform/engine/standard_codec.hpp"

using namespace quvo::engine;
using namespace std::chrono_literals;
using quvo::async::runUntil;
using quvo::async::runUntilComplete;
using quvo::async::Task;

namespace {

// Copies characters to bytes one for one, without the codec: the messenger carries plain bytes and
// does not need them to be encoded values.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }

class MessengerTest : public ::testing::Test {
 protected:
  Messenger messenger;
};

}  // namespace

TEST_F(MessengerTest, DeliversInOrderAndNeverInsideSend) {
  std::vector<std::string> seen;
  std::vector<std::string> replies;
  // Stays true while the sends run. A handler or reply callback called from within send() would
  // see it and fail.
  bool insideSend = false;
  messenger.hostEnd().setHandler("c", [&](Bytes m, Reply r) {
    EXPECT_FALSE(insideSend);
    seen.push_back(str(m));
    r.send(text("re:" + str(m)));
  });
  insideSend = true;
  for (int i = 0; i < 20; ++i) {
    messenger.appEnd().send("c", text(std::to_string(i)), [&](Bytes r) {
      EXPECT_FALSE(insideSend);
      replies.push_back(str(r));
    });
  }
  insideSend = false;
  // Twenty messages are waiting, but none may arrive before the loop runs.
  EXPECT_TRUE(seen.empty());
  // Each reply is sent by the handler after it records the message, so twenty replies mean that
  // seen also has twenty entries and can be indexed below.
  ASSERT_TRUE(runUntil([&] { return replies.size() == 20; }, 5000ms));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(seen[static_cast<std::size_t>(i)], std::to_string(i));
    EXPECT_EQ(replies[static_cast<std::size_t>(i)], "re:" + std::to_string(i));
  }
}

TEST_F(MessengerTest, BothDirectionsAreSeparate) {
  std::string atHost;
  std::string atApp;
  // Both ends use the name "c", so this passes only if handlers are kept per end and a message
  // goes to the opposite end's handler, not the sender's own.
  messenger.hostEnd().setHandler("c", [&](Bytes m, Reply) { atHost = str(m); });
  messenger.appEnd().setHandler("c", [&](Bytes m, Reply) { atApp = str(m); });
  messenger.appEnd().send("c", text("to host"));
  messenger.hostEnd().send("c", text("to app"));
  ASSERT_TRUE(runUntil([&] { return !atHost.empty() && !atApp.empty(); }, 5000ms));
  EXPECT_EQ(atHost, "to host");
  EXPECT_EQ(atApp, "to app");
}

TEST_F(MessengerTest, EveryMessageGetsExactlyOneReply) {
  std::vector<Reply> kept;
  messenger.hostEnd().setHandler("keep", [&](Bytes, Reply r) { kept.push_back(std::move(r)); });
  // Destroying a Reply unanswered sends the empty reply, so a handler that ignores its argument
  // cannot leave the sender waiting.
  messenger.hostEnd().setHandler("drop", [&](Bytes, Reply) {});

  std::vector<std::string> replies;
  auto collect = [&](const std::string &tag) {
    // The tag is copied because the callback runs long after collect() has returned; replies is a
    // local of the test and can be held by reference.
    return [&, tag](Bytes r) { replies.push_back(tag + ":" + str(r)); };
  };
  messenger.appEnd().send("keep", {}, collect("keep"));
  messenger.appEnd().send("drop", {}, collect("drop"));
  messenger.appEnd().send("nobody", {}, collect("nobody"));

  // Waits for two replies, not three. "keep" was sent first and is still open, so a held reply
  // must not block the messages behind it.
  ASSERT_TRUE(runUntil([&] { return replies.size() == 2; }, 5000ms));
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the comma inside the braces.
  EXPECT_EQ(replies, (std::vector<std::string>{"drop:", "nobody:"}));

  // Answered later from the kept slot; the second answer is refused and never delivered.
  ASSERT_EQ(kept.size(), 1u);
  // The right to answer moves with the object, so the Reply can leave the handler and the vector
  // and still be pending.
  Reply later = std::move(kept.front());
  EXPECT_TRUE(later.pending());
  EXPECT_TRUE(later.send(text("late")));
  EXPECT_FALSE(later.send(text("again")));
  EXPECT_FALSE(later.pending());
  ASSERT_TRUE(runUntil([&] { return replies.size() == 3; }, 5000ms));
  // Give a wrongly delivered second reply the chance to show.
  runUntil([] { return false; }, 50ms);
  EXPECT_EQ(replies.back(), "keep:late");
  EXPECT_EQ(replies.size(), 3u);
}

TEST_F(MessengerTest, HandlerRemovedWhileCallQueuedAnswersEmpty) {
  int handled = 0;
  messenger.hostEnd().setHandler("c", [&](Bytes, Reply r) {
    ++handled;
    r.send(text("x"));
  });
  std::optional<Bytes> reply;
  messenger.appEnd().send("c", text("m"), [&](Bytes r) { reply = r; });
  // Runs after the send but before delivery. The handler is looked up when the message is
  // delivered, so the queued message finds none and gets the empty reply.
  messenger.hostEnd().setHandler("c", nullptr);
  ASSERT_TRUE(runUntil([&] { return reply.has_value(); }, 5000ms));
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(reply->empty());
}

TEST_F(MessengerTest, HandlerMayRemoveItselfWhileRunning) {
  int handled = 0;
  messenger.hostEnd().setHandler("c", [&](Bytes, Reply r) {
    ++handled;
    // The handler replaces its own entry and then goes on to answer, so the running function must
    // stay alive until it returns, even though it is no longer registered. The second message,
    // already queued, then finds no handler and gets an empty reply.
    messenger.hostEnd().setHandler("c", nullptr);
    r.send(text("ok"));
  });
  std::vector<Bytes> replies;
  messenger.appEnd().send("c", {}, [&](Bytes r) { replies.push_back(r); });
  messenger.appEnd().send("c", {}, [&](Bytes r) { replies.push_back(r); });
  ASSERT_TRUE(runUntil([&] { return replies.size() == 2; }, 5000ms));
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(str(replies[0]), "ok");
  EXPECT_TRUE(replies[1].empty());
}

TEST(Messenger, ReplyAfterMessengerIsGoneIsDropped) {
  // Declared outside the block so that the Reply outlives the messenger it came from.
  std::optional<Reply> kept;
  bool replied = false;
  {
    Messenger messenger;
    messenger.hostEnd().setHandler("c", [&](Bytes, Reply r) { kept.emplace(std::move(r)); });
    messenger.appEnd().send("c", {}, [&](Bytes) { replied = true; });
    ASSERT_TRUE(runUntil([&] { return kept.has_value(); }, 5000ms));
  }
  EXPECT_TRUE(kept->send(text("late")));  // accepted by the slot, goes nowhere
  // Destroys the Reply while its messenger is already gone; this too must not reach the sender's
  // callback.
  kept.reset();
  runUntil([] { return false; }, 20ms);
  EXPECT_FALSE(replied);
}

TEST(Messenger, DestroyedWithQueuedMessagesDeliversNothing) {
  bool handled = false;
  {
    Messenger messenger;
    messenger.hostEnd().setHandler("c", [&](Bytes, Reply) { handled = true; });
    messenger.appEnd().send("c", {});
    // Proves that the message was still waiting when the messenger was destroyed; without this the
    // test could pass with nothing in the queue.
    EXPECT_EQ(messenger.queued(), 1u);
  }
  // Gives any task left behind by the destroyed messenger the chance to run and show itself.
  runUntil([] { return false; }, 20ms);
  EXPECT_FALSE(handled);
}

// ---- method channels ----

namespace {

// The order of members matters: messenger is built before the channels that refer to its ends and
// destroyed after them, and a channel still needs its end to remove its handler on destruction.
// Both channels have the same name, which is what connects them.
class ChannelTest : public ::testing::Test {
 protected:
  Messenger messenger;
  MethodChannel app{messenger.appEnd(), "com.ostrel.quvo/host"};
  MethodChannel host{messenger.hostEnd(), "com.ostrel.quvo/host"};
};

}  // namespace

TEST_F(ChannelTest, SuccessErrorAndNotImplementedAreDistinct) {
  host.setMethodCallHandler([](MethodCall call, MethodReply reply) {
    if (call.method == "echo") {
      (void)reply.success(call.arguments);
    } else if (call.method == "null") {
      (void)reply.success();
    } else if (call.method == "fail") {
      (void)reply.error("VAULT_ERROR", "The keyring is locked.", Value::Map{{"n", 1}});
    }
    // anything else: the reply goes out of scope unanswered
  });
  struct Case {
    const char *method;
    Value args;
    MethodResult expected;
  };
  const Case cases[] = {
      {"echo", Value::Map{{"x", 0.5}, {"s", "ü"}}, MethodResult::success(Value::Map{{"x", 0.5}, {"s", "ü"}})},
      {"null", {}, MethodResult::success()},
      {"fail", {}, MethodResult::error("VAULT_ERROR", "The keyring is locked.", Value::Map{{"n", 1}})},
      {"unknown", {}, MethodResult::notImplemented()},
  };
  // Each call finishes before the next begins, so a result cannot be matched to the wrong case.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method);
    MethodResult r = runUntilComplete(app.invoke(c.method, c.args), 5000ms);
    EXPECT_EQ(r, c.expected);
  }
  // Null success is the result most easily confused with not implemented, so each property is
  // checked directly as well as through equality.
  MethodResult nullSuccess = runUntilComplete(app.invoke("null"), 5000ms);
  EXPECT_TRUE(nullSuccess.isSuccess());
  EXPECT_TRUE(nullSuccess.value().isNull());
  EXPECT_FALSE(nullSuccess.isNotImplemented());
}

TEST_F(ChannelTest, ReplyKeptAndAnsweredLaterExactlyOnce) {
  std::optional<MethodReply> kept;
  host.setMethodCallHandler([&](MethodCall, MethodReply reply) { kept.emplace(std::move(reply)); });
  std::optional<MethodResult> result;
  // Uses the callback form because the test has to carry on while the call is still open; waiting
  // for completion here would run into the timeout.
  app.invoke("portal.start", {}, [&](MethodResult r) { result.emplace(std::move(r)); });
  ASSERT_TRUE(runUntil([&] { return kept.has_value(); }, 5000ms));
  // The handler has returned by now. Moving the reply out of it keeps the call open, where
  // dropping it would have answered not implemented.
  EXPECT_FALSE(result.has_value());

  MethodReply reply = std::move(*kept);
  EXPECT_TRUE(reply.success(Value::Map{{"input", true}}));
  // The first answer wins: later ones of any kind return false and leave the result as it was.
  EXPECT_FALSE(reply.error("LATE", "second answer"));
  EXPECT_FALSE(reply.success(1));
  EXPECT_FALSE(reply.notImplemented());
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }, 5000ms));
  EXPECT_EQ(*result, MethodResult::success(Value::Map{{"input", true}}));
}

TEST_F(ChannelTest, NoHandlerMeansNotImplemented) {
  EXPECT_TRUE(runUntilComplete(app.invoke("capabilities"), 5000ms).isNotImplemented());
  host.setMethodCallHandler([](MethodCall, MethodReply r) { (void)r.success(true); });
  EXPECT_TRUE(runUntilComplete(app.invoke("capabilities"), 5000ms).isSuccess());
  // A null handler unregisters the channel, so the same call is again answered as it was before a
  // handler was set.
  host.setMethodCallHandler(nullptr);
  EXPECT_TRUE(runUntilComplete(app.invoke("capabilities"), 5000ms).isNotImplemented());
}

TEST_F(ChannelTest, MalformedCallIsAnsweredWithAnError) {
  bool reached = false;
  host.setMethodCallHandler([&](MethodCall, MethodReply) { reached = true; });
  std::optional<Bytes> reply;
  // Goes straight to the messenger, since a channel would encode the call correctly. The bytes
  // announce a string of 200 bytes but hold one, so decoding fails before any method name is
  // known. The caller gets a proper error envelope, not the empty reply, which would read as not
  // implemented.
  messenger.appEnd().send("com.ostrel.quvo/host", Bytes{7, 200, 'x'}, [&](Bytes r) { reply = r; });
  ASSERT_TRUE(runUntil([&] { return reply.has_value(); }, 5000ms));
  EXPECT_FALSE(reached);
  auto result = StandardCodec::decodeEnvelope(*reply);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->isError());
  EXPECT_EQ(result->code(), "INVALID_CALL");
}

TEST_F(ChannelTest, MalformedReplyBecomesAnError) {
  // Answers in place of the host channel with raw bytes: a success kind, then a string of size 9
  // with no content. The app side must turn the failed decode into an error result and still
  // complete the call.
  messenger.hostEnd().setHandler("com.ostrel.quvo/host", [](Bytes, Reply r) { r.send(Bytes{0, 7, 9}); });
  MethodResult r = runUntilComplete(app.invoke("audioServer"), 5000ms);
  EXPECT_TRUE(r.isError());
  EXPECT_EQ(r.code(), "INVALID_REPLY");
}

TEST_F(ChannelTest, CallsInBothDirectionsAndWithoutReply) {
  std::vector<std::string> atApp;
  // The reply is dropped unanswered, which is fine here because invokeNoReply has no one waiting
  // for it.
  app.setMethodCallHandler([&](MethodCall call, MethodReply) { atApp.push_back(call.method); });
  host.invokeNoReply("shell.panic");
  host.invokeNoReply("portal.closed");
  ASSERT_TRUE(runUntil([&] { return atApp.size() == 2; }, 5000ms));
  EXPECT_EQ(atApp, (std::vector<std::string>{"shell.panic", "portal.closed"}));
}

TEST(MethodChannel, DestroyedChannelRemovesItsHandler) {
  Messenger messenger;
  MethodChannel app(messenger.appEnd(), "c");
  {
    MethodChannel host(messenger.hostEnd(), "c");
    host.setMethodCallHandler([](MethodCall, MethodReply r) { (void)r.success(1); });
    // Shows that the handler was reachable while the channel existed, so the not-implemented
    // result after the block comes from the channel's destruction.
    EXPECT_TRUE(runUntilComplete(app.invoke("m"), 5000ms).isSuccess());
  }
  EXPECT_TRUE(runUntilComplete(app.invoke("m"), 5000ms).isNotImplemented());
}

// ---- plug-ins ----

TEST(PluginRegistry, RegistersByNameOnceAndKeepsPluginsAlive) {
  Messenger messenger;
  // Held by pointer so that the registry can be destroyed partway through the test while the
  // messenger lives on.
  auto registry = std::make_unique<PluginRegistry>(messenger.hostEnd());

  // Owns its channel, so the plug-in answers calls exactly as long as it lives, and its destructor
  // leaves a mark in the log.
  struct Probe : PluginRegistry::Plugin {
    Probe(BinaryMessenger &m, std::vector<std::string> &log) : channel(m, "plugins/probe"), log(log) {
      channel.setMethodCallHandler([](MethodCall, MethodReply r) { (void)r.success("probe"); });
    }
    ~Probe() override { log.push_back("gone"); }
    MethodChannel channel;
    std::vector<std::string> &log;
  };
  std::vector<std::string> log;
  EXPECT_TRUE(registry->registerPlugin("probe", [&](PluginRegistry::Registrar &r) {
    EXPECT_EQ(r.name(), "probe");
    r.keep(std::make_unique<Probe>(r.messenger(), log));
  }));
  // A null setup function is accepted and simply records the name.
  EXPECT_TRUE(registry->registerPlugin("url_launcher", nullptr));
  bool ranAgain = false;
  // A taken name is refused before the setup function runs, so a second attempt cannot replace or
  // disturb the first plug-in.
  EXPECT_FALSE(registry->registerPlugin("probe", [&](PluginRegistry::Registrar &) { ranAgain = true; }));
  EXPECT_FALSE(registry->registerPlugin("", nullptr));
  EXPECT_FALSE(ranAgain);
  // The refused duplicate and the empty name leave no trace in the list.
  EXPECT_EQ(registry->names(), (std::vector<std::string>{"probe", "url_launcher"}));
  EXPECT_TRUE(registry->contains("url_launcher"));

  MethodChannel app(messenger.appEnd(), "plugins/probe");
  EXPECT_EQ(runUntilComplete(app.invoke("hello"), 5000ms), MethodResult::success("probe"));
  // Must happen before the test ends: log is declared after the registry and so is destroyed
  // first, and the plug-in's destructor writes to it. Destroying the registry destroys the plug-in
  // and its channel, so the last call finds no handler.
  registry.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"gone"}));
  EXPECT_TRUE(runUntilComplete(app.invoke("hello"), 5000ms).isNotImplemented());
}
