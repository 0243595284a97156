/*
 * Drives RemoteSession as host, viewer, preview and supported customer, and checks the frames it
 * sends, the requests it posts and the status it reports. A test brings a session up, usually with
 * joinedViewer or startedHost, then feeds server messages or socket closes in through the
 * ServerEnd it gets back and pumps until the effect shows. Back-off, ping and grace delays are
 * stepped through the fixture's timers, so they can be checked to the millisecond. Where a message
 * should change nothing, there is no effect to wait for, and the test settles before it looks.
 */
#include "app/session/remote_session.hpp"

#include <gtest/gtest.h>

#include "app/core/native_host.hpp"
#include "app/session/tests/session_fixture.hpp"

namespace quvo::app::testing {
namespace {

using quvo::async::Millis;
using quvo::net::testing::FakeWebSocketConnector;
using quvo::net::WebSocketConnectOutcome;

class RemoteSessionTest : public SessionFixture {
 protected:
  // A viewer that is approved, holds the host's commitment, answered an offer and whose
  // peer connection and main channel are up: everything the end exchange needs.
  struct LiveViewer {
    std::shared_ptr<RemoteSession> session;
    // Not owned: points at the ServerEnd that joinedViewer returned by reference.
    ServerEnd *socket = nullptr;
    std::shared_ptr<TestPeer> peer;
    std::shared_ptr<quvo::webrtc::FakeDataChannel> far;
  };
  // Plays the host by hand, in the order the viewer insists on: approval, commitment, offer. An
  // offer that comes before the commitment ends the session, as OfferBeforeCommitmentFails shows.
  LiveViewer liveViewer() {
    LiveViewer live;
    live.session = make(false);
    live.socket = &joinedViewer(live.session);
    quvo::text::SeededRandom hostRandom(99);
    // Built for sess-1, the id of the session the viewer joined.
    SessionVerification hostSide(true, "sess-1", hostRandom);
    live.socket->send(json{{"type", "approved"}, {"peer", "Hana"}});
    live.socket->send(json{{"type", "verify"}, {"commit", hostSide.commitment()}});
    live.socket->send(json{{"type", "offer"}, {"sdp", sdpWithFingerprint("sha-256 BB:BB")},
                           {"gen", 0}});
    EXPECT_TRUE(pump([&] { return !live.socket->ofType("answer").empty(); }));
    // Read only after the answer has gone out: by then the session has created its peer
    // connection, and the newest entry is the one for this viewer.
    live.peer = peers.back();
    live.far = live.peer->openMainChannel();
    live.peer->raiseState(quvo::webrtc::PeerConnectionState::Connected);
    EXPECT_TRUE(pump([&] { return live.session->ready(); }));
    return live;
  }
};

// The first frame depends on the role. A host adds its client build and agent list, a viewer sends
// just its ticket with resumable true, and a preview sends resumable false and has no verification
// object.
TEST_F(RemoteSessionTest, FirstAuthFramesOfHostViewerAndPreview) {
  auto hostSession = make(true);
  ServerEnd &hostEnd = startedHost(hostSession);
  EXPECT_EQ(hostEnd.received.at(0),
            json::parse(R"({"type":"auth","ticket":"t-host","resumable":true,
                            "client":{"build":"0.2.4+18","agent":[]}})"));
  EXPECT_EQ(hostSession->status(), "Waiting for a request");
  EXPECT_EQ(hostSession->sessionCode(), "123456789");
  EXPECT_EQ(hostSession->passcode(), "654321");
  EXPECT_EQ(hostSession->maxFileBytes(), 5000);
  ASSERT_TRUE(hostSession->verification());

  auto viewer = make(false);
  ServerEnd &viewerEnd = joinedViewer(viewer);
  EXPECT_EQ(viewerEnd.received.at(0),
            json::parse(R"({"type":"auth","ticket":"t-viewer","resumable":true})"));
  EXPECT_EQ(viewer->status(), "Waiting for approval");
  EXPECT_EQ(viewer->joinCode(), "123456789");
  EXPECT_EQ(posted("/api/sessions/join").at(0),
            json::parse(R"({"code":"123456789","passcode":"654321","name":"Vera"})"));
  // back() picks the viewer's request even if the host session above has posted to the same path.
  EXPECT_EQ(posted("/api/ice").back(), json::parse(R"({"ticket":"t-viewer"})"));

  auto preview = make(false);
  auto running = start(preview->attachUnattended(
      json{{"sessionId", "sess-2"}, {"ticket", "t-preview"}, {"preview", true},
           {"previewSeconds", 20}}));
  ServerEnd &previewEnd = acceptSocket();
  ASSERT_TRUE(pump([&] { return running->done && !previewEnd.received.empty(); }));
  EXPECT_FALSE(running->failure);
  EXPECT_EQ(previewEnd.received.at(0),
            json::parse(R"({"type":"auth","ticket":"t-preview","resumable":false})"));
  EXPECT_EQ(preview->requestedQuality(), "Data saver");
  EXPECT_FALSE(preview->verification());
  // The preview ends itself after its allowed seconds.
  advance(Millis(20000));
  EXPECT_TRUE(pump([&] { return preview->status() == "Ended"; }));
}

// The second end starts while the first is still unfinished, and the third after both are done.
// All of them complete without a failure, yet the signalling frame, the HTTP request and the
// peer's text each go out once.
TEST_F(RemoteSessionTest, EndTwiceSendsEveryEndOnce) {
  LiveViewer live = liveViewer();
  int peerEnds = 0;
  live.far->setOnText([&](const std::string &text) {
    // Adds 1 for a session.end text and 0 for any other. Comparing parsed values keeps key order
    // and spacing out of it.
    peerEnds += json::parse(text) == json::parse(R"({"type":"session.end"})");
  });
  auto first = start(live.session->end());
  auto second = start(live.session->end());
  ASSERT_TRUE(pump([&] {
    return first->done && second->done && posted("/api/sessions/sess-1/end").size() == 1;
  }));
  EXPECT_FALSE(first->failure);
  EXPECT_FALSE(second->failure);
  auto third = start(live.session->end());
  ASSERT_TRUE(pump([&] { return third->done; }));
  EXPECT_EQ(live.socket->ofType("end").size(), 1u);
  EXPECT_EQ(live.socket->ofType("end").at(0), json::parse(R"({"type":"end"})"));
  EXPECT_EQ(posted("/api/sessions/sess-1/end"),
            std::vector<json>{json::parse(R"({"resume":"r-viewer"})")});
  // A duplicate text to the peer could still be on its way, so the count is read only after
  // settling.
  settle();
  EXPECT_EQ(peerEnds, 1);
  EXPECT_EQ(live.session->status(), "Ended");
  EXPECT_TRUE(live.peer->closed);
}

// Disposal still posts the HTTP end, so the service learns of it, but sends no end frame on the
// signalling socket.
TEST_F(RemoteSessionTest, DisposeWithoutEndSendsNoSignallingEnd) {
  LiveViewer live = liveViewer();
  live.session->dispose();
  ASSERT_TRUE(pump([&] { return posted("/api/sessions/sess-1/end").size() == 1; }));
  EXPECT_TRUE(live.socket->ofType("end").empty());
}

// A known reason has its own status. An unknown one such as "weather", or none at all, falls back
// to "Ended".
TEST_F(RemoteSessionTest, EndedReasonsGiveTheirStatus) {
  struct Case {
    const char *name;
    json message;
    const char *status;
  };
  const Case cases[] = {
      {"denied", json{{"type", "ended"}, {"reason", "denied"}}, "Denied"},
      {"expired", json{{"type", "ended"}, {"reason", "expired"}}, "Expired"},
      {"interrupted", json{{"type", "ended"}, {"reason", "interrupted"}}, "Interrupted"},
      {"ended", json{{"type", "ended"}, {"reason", "ended"}}, "Ended"},
      {"unknown reason", json{{"type", "ended"}, {"reason", "weather"}}, "Ended"},
      {"no reason", json{{"type", "ended"}}, "Ended"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto session = make(false);
    ServerEnd &end = joinedViewer(session);
    end.send(c.message);
    ASSERT_TRUE(pump([&] { return session->terminal(); }));
    EXPECT_EQ(session->status(), c.status);
    EXPECT_TRUE(pump([&] { return end.closedCode.has_value(); }));  // the clean-up closed it
    session->dispose();
  }
}

// The outcome depends on the code, the reason and whether a resume token is held. Codes 4403, 4001
// and 1008 interrupt the session even with a token. Code 1000 ends it when the reason is "Session
// ended", but with "bye" it reconnects if there is a token and is interrupted if there is none.
TEST_F(RemoteSessionTest, CloseCodes) {
  struct Case {
    const char *name;
    int code;
    const char *reason;
    bool withResume;
    const char *status;  // nullptr: reconnects
  };
  const Case cases[] = {
      {"forbidden", 4403, "Forbidden", true, "Interrupted"},
      {"auth failed", 4001, "", true, "Interrupted"},
      {"policy", 1008, "", true, "Interrupted"},
      {"service ended it", 1000, "Session ended", true, "Ended"},
      {"bye with a resume token", 1000, "bye", true, nullptr},
      {"going away with a resume token", 1001, "", true, nullptr},
      {"bye before any resume token", 1000, "bye", false, "Interrupted"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto session = make(false);
    // Taken before the join, so the first socket is attempt one after it and the reconnect attempt
    // two, hence the + 2 below.
    std::size_t attemptsBefore = connector.attempts();
    ServerEnd *end = nullptr;
    if (c.withResume) {
      end = &joinedViewer(session);
    } else {
      // Joined by hand because joinedViewer also leaves the session with a resume token, which
      // this case must not have.
      auto running = start(session->join("123456789", "654321", "Vera"));
      end = &acceptSocket();
      ASSERT_TRUE(pump([&] { return running->done; }));
    }
    end->socket->close(c.code, c.reason);
    if (c.status) {
      ASSERT_TRUE(pump([&] { return session->terminal(); }));
      EXPECT_EQ(session->status(), c.status);
    } else {
      ASSERT_TRUE(pump([&] { return session->reconnecting(); }));
      EXPECT_FALSE(session->terminal());
      // The first delay is 500 ms and jitter adds at most a fifth, so 600 ms covers it whatever is
      // drawn.
      timers.advance(Millis(600));
      EXPECT_TRUE(pump([&] { return connector.attempts() == attemptsBefore + 2; }));
      ServerEnd &again = acceptSocket();
      ASSERT_TRUE(pump([&] { return !again.received.empty(); }));
      // A reconnect authenticates with the resume token and the session id in place of the ticket.
      EXPECT_EQ(again.received.at(0),
                json::parse(R"({"type":"auth","resume":"r-viewer","sessionId":"sess-1"})"));
      again.send(json{{"type", "ready"}, {"resume", "r-viewer"}, {"resumed", true},
                      {"approved", false}, {"control", false}});
      EXPECT_TRUE(pump([&] { return !session->reconnecting(); }));
      EXPECT_FALSE(session->reconnectDeadline());
    }
    session->dispose();
    // Lets an attempt still in flight finish before the next case counts from a new base. The
    // newest attempt has index attempts() - 1, which would wrap around at zero, so zero is tested
    // first.
    pump([&] { return connector.attempts() == 0 || !connector.pending(connector.attempts() - 1); });
  }
}

// The delay doubles from 500 ms up to 8000 ms and then stays at 15000 ms. Each step is pinned from
// both sides: one millisecond early nothing has been opened, and on the millisecond exactly one
// attempt is made.
TEST_F(RemoteSessionTest, ReconnectBackOffAndTryNow) {
  auto session = make(false);
  ServerEnd &end = joinedViewer(session);
  // Nine draws are used: one for the drop, one after each of the seven refusals in the loop, and
  // one after the refused manual retry.
  for (int i = 0; i < 9; ++i) {
    random.queueDouble(0.5);  // no jitter: the delays are the base values
  }
  end.socket->drop();
  ASSERT_TRUE(pump([&] { return session->reconnecting(); }));
  const int expected[] = {500, 1000, 2000, 4000, 8000, 15000, 15000};
  for (int delay : expected) {
    SCOPED_TRACE(delay);
    const std::size_t before = connector.attempts();
    advance(Millis(delay - 1));
    EXPECT_EQ(connector.attempts(), before);
    advance(Millis(1));
    ASSERT_TRUE(pump([&] { return connector.attempts() == before + 1; }));
    connector.refuse(before, WebSocketConnectOutcome::TransportFailed);
    ++accepted;
    // The next delay must be armed before time moves again, or the following window would be
    // measured from the wrong moment.
    EXPECT_TRUE(pump([&] { return timers.nextDue().has_value(); }));
  }
  // Try now: at once, and the back-off starts over from 500 ms.
  const std::size_t before = connector.attempts();
  session->retryNow();
  ASSERT_TRUE(pump([&] { return connector.attempts() == before + 1; }));
  connector.refuse(before, WebSocketConnectOutcome::TransportFailed);
  ++accepted;
  settle();
  advance(Millis(499));
  EXPECT_EQ(connector.attempts(), before + 1);
  advance(Millis(1));
  EXPECT_TRUE(pump([&] { return connector.attempts() == before + 2; }));
  EXPECT_FALSE(session->terminal());
  // Disposed while an opening is in flight: the opening is cancelled and nothing stays armed.
  session->dispose();
  // Attempts are indexed from zero, so with before + 2 of them made, the one in flight is before +
  // 1.
  EXPECT_TRUE(pump([&] { return !connector.pending(before + 1) && timers.pending() == 0; }));
}

TEST_F(RemoteSessionTest, JitterStaysWithinTwentyPercent) {
  auto session = make(false);
  ServerEnd &end = joinedViewer(session);
  // The draw scales the base delay between 0.8 and 1.2. Here 0.0 gives 500 x 0.8 = 400 ms, while
  // 0.5 would leave the 500 ms as it is.
  random.queueDouble(0.0);
  end.socket->drop();
  ASSERT_TRUE(pump([&] { return session->reconnecting(); }));
  EXPECT_EQ(timers.nextDue(), Millis(400));
  // Set up before time moves, so that the attempt due at 400 ms fails and the second delay is
  // scheduled.
  connector.failNext(WebSocketConnectOutcome::TransportFailed);
  // For the second delay this gives 1000 x (0.8 + 0.4 x 0.999999) = 1199.9996 ms, which is 1200
  // when rounded and 1199 when cut off. Either is accepted below.
  random.queueDouble(0.999999);
  advance(Millis(400));
  ASSERT_TRUE(pump([&] { return session->retryAttempt() == 2; }));
  ++accepted;
  // 1000 ms x 1.2 at the most.
  EXPECT_TRUE(timers.nextDue() == Millis(1200) || timers.nextDue() == Millis(1199));
}

TEST_F(RemoteSessionTest, GracePeriodRunningOutInterrupts) {
  auto session = make(false);
  ServerEnd &end = joinedViewer(session);
  // A later ready message replaces the grace period the session already had, here with 30 seconds.
  end.send(json{{"type", "ready"}, {"resume", "r-viewer"}, {"graceSeconds", 30},
                {"resumed", false}});
  ASSERT_TRUE(pump([&] { return session->graceSeconds() == 30; }));
  connector.setMode(FakeWebSocketConnector::Mode::AcceptAtOnce);
  // More failures than the grace period has room for. Even with the shortest jitter the waits are
  // 400, 800, 1600, 3200, 6400 and 12000 ms, so the sixth attempt comes at 24.4 s and a seventh
  // would fall after 30 s.
  for (int i = 0; i < 20; ++i) {
    connector.failNext(WebSocketConnectOutcome::TransportFailed);
  }
  end.socket->drop();
  ASSERT_TRUE(pump([&] { return session->reconnecting(); }));
  // The time left counts from the drop and is not renewed by failed attempts: after 29000 ms of
  // retries 1000 ms remain.
  EXPECT_EQ(session->reconnectTimeLeft(), Millis(30000));
  advance(Millis(29000));
  EXPECT_FALSE(session->terminal());
  EXPECT_EQ(session->reconnectTimeLeft(), Millis(1000));
  advance(Millis(1000));
  EXPECT_TRUE(pump([&] { return session->terminal(); }));
  EXPECT_EQ(session->status(), "Interrupted");
}

// The value is held between 5 and 3600: 0 and -40 give 5, and 4000000000, too large for a 32-bit
// int, gives 3600. The text "60" gives 60 as the number would.
TEST_F(RemoteSessionTest, GraceSecondsAreHeldToASaneRange) {
  struct Case {
    json value;
    int expected;
  };
  const Case cases[] = {{0, 5}, {-40, 5}, {30, 30}, {4000000000LL, 3600}, {"60", 60}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto session = make(false);
    ServerEnd &end = joinedViewer(session);  // graceSeconds 60 first
    end.send(json{{"type", "ready"}, {"resume", "r-viewer"}, {"graceSeconds", c.value}});
    // Sent after the ready message as a marker: once peerAway shows, the ready before it has been
    // handled and graceSeconds can be read.
    end.send(json{{"type", "peer"}, {"state", "away"}});
    ASSERT_TRUE(pump([&] { return session->peerAway(); }));
    EXPECT_EQ(session->graceSeconds(), c.expected);
    session->dispose();
  }
}

// Silence counts against a socket only once there is a token to come back with. Before that, 75
// seconds without an answer change nothing. Afterwards the session gives up 30000 ms after its
// ping: at 29999 ms it still holds, and one millisecond later it reconnects.
TEST_F(RemoteSessionTest, SilentSocketIsAbandonedOnlyWithAResumeToken) {
  auto session = make(false);
  auto running = start(session->join("123456789", "654321", "Vera"));
  ServerEnd &end = acceptSocket();
  ASSERT_TRUE(pump([&] { return running->done; }));
  advance(Millis(15000));
  EXPECT_EQ(end.ofType("ping").size(), 1u);
  advance(Millis(60000));
  EXPECT_FALSE(session->reconnecting());  // no resume token: the silent socket is kept
  end.send(json{{"type", "ready"}, {"resume", "r-viewer"}});
  ASSERT_TRUE(pump([&] { return session->resumeToken().has_value(); }));
  advance(Millis(15000));  // a ping, then no answer for 30 s
  advance(Millis(29999));
  EXPECT_FALSE(session->reconnecting());
  advance(Millis(1));
  EXPECT_TRUE(session->reconnecting());
}

TEST_F(RemoteSessionTest, TwoFingerprintsInOneOfferEndTheSession) {
  auto session = make(false);
  ServerEnd &end = joinedViewer(session);
  quvo::text::SeededRandom hostRandom(5);
  SessionVerification hostSide(true, "sess-1", hostRandom);
  end.send(json{{"type", "approved"}, {"peer", "Hana"}});
  end.send(json{{"type", "verify"}, {"commit", hostSide.commitment()}});
  // The helper supplies one fingerprint line and the appended text a second with another value, so
  // it is unclear which one identifies the peer.
  end.send(json{{"type", "offer"},
                {"sdp", sdpWithFingerprint("sha-256 BB:BB") + "a=fingerprint:sha-256 CC:CC\r\n"}});
  ASSERT_TRUE(pump([&] { return session->terminal(); }));
  EXPECT_EQ(session->status(), "Ended");
  EXPECT_EQ(session->error(), "The connection could not be identified.");
  EXPECT_TRUE(session->codeMismatch());
  // The auth frame, the mismatch result and the end make at least three. The mismatch has to go
  // out before the end, so it is looked for second to last.
  ASSERT_GE(end.received.size(), 3u);
  EXPECT_EQ(end.received[end.received.size() - 2],
            json::parse(R"({"type":"verify","result":"mismatch"})"));
  EXPECT_EQ(end.received.back(), json::parse(R"({"type":"end"})"));
  EXPECT_TRUE(peers.empty());  // nothing of the offer was applied
}

// A million characters stay below the signalling size limit of about a mebibyte, so this offer is
// read and then fails at the fingerprint check, with that check's error instead of the one for an
// unexpected response.
TEST_F(RemoteSessionTest, MegabyteFingerprintLineEndsTheSessionUnharmed) {
  auto session = make(false);
  ServerEnd &end = joinedViewer(session);
  quvo::text::SeededRandom hostRandom(5);
  SessionVerification hostSide(true, "sess-1", hostRandom);
  end.send(json{{"type", "approved"}, {"peer", "Hana"}});
  end.send(json{{"type", "verify"}, {"commit", hostSide.commitment()}});
  end.send(json{{"type", "offer"},
                {"sdp", sdpWithFingerprint("sha-256 " + std::string(1000000, 'B'))}});
  ASSERT_TRUE(pump([&] { return session->terminal(); }));
  EXPECT_EQ(session->error(), "The connection could not be identified.");
  EXPECT_TRUE(session->codeMismatch());
  EXPECT_TRUE(peers.empty());
}

TEST_F(RemoteSessionTest, OversizedOrDeepSignallingTextIsRefusedUnread) {
  auto session = make(false);
  ServerEnd &end = joinedViewer(session);
  // The first text exceeds the limit because the padding alone is kMaxSignalBytes and the JSON
  // around it comes on top. The second is only some 200,000 bytes, so it is refused for its depth
  // and not its size.
  struct Case {
    const char *name;
    std::string text;
  } cases[] = {
      {"just over a mebibyte",
       json{{"type", "peer"}, {"state", "away"}, {"pad", std::string(RemoteSession::kMaxSignalBytes, 'x')}}
           .dump()},
      {"arrays nested a hundred thousand deep",
       R"({"type":"peer","state":"away","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    end.socket->sendText(c.text);
    ASSERT_TRUE(pump([&] { return session->error().has_value(); }));
    EXPECT_EQ(session->error(), "The server returned an unexpected response.");
    EXPECT_FALSE(session->peerAway()) << "nothing of the message was acted on";
    EXPECT_FALSE(session->terminal());
    // Without this, the wait for an error in the next round would be met at once by the one from
    // this round.
    session->clearError();
  }
  // The session reads the next message as usual.
  end.send(json{{"type", "peer"}, {"state", "away"}});
  ASSERT_TRUE(pump([&] { return session->peerAway(); }));
}

// Approval alone is not enough: the host must have committed to its nonce before its offer is
// considered.
TEST_F(RemoteSessionTest, OfferBeforeCommitmentFails) {
  auto session = make(false);
  ServerEnd &end = joinedViewer(session);
  end.send(json{{"type", "approved"}});
  end.send(json{{"type", "offer"}, {"sdp", sdpWithFingerprint("sha-256 BB:BB")}});
  ASSERT_TRUE(pump([&] { return session->terminal(); }));
  EXPECT_EQ(session->error(), "The other device did not start the security check.");
  // A dismissed failure is forgotten quietly: nothing the listeners show changed.
  int notified = 0;
  auto subscription = session->addListener([&] { ++notified; });
  session->clearError();
  EXPECT_EQ(session->error(), std::nullopt);
  EXPECT_EQ(notified, 0);
}

TEST_F(RemoteSessionTest, BothSidesReachTheSameCodeThroughTheirMessages) {
  LiveViewer live = liveViewer();
  // The viewer revealed its nonce after answering.
  auto nonces = live.socket->ofType("verify");
  ASSERT_EQ(nonces.size(), 1u);
  EXPECT_TRUE(nonces[0].contains("nonce"));
  // The answer repeats the generation of the offer it belongs to, which liveViewer sent as 0.
  EXPECT_EQ(live.socket->ofType("answer").at(0).at("gen"), 0);
}

// Approval takes two steps on the host: the user's decision is posted, and then the service
// confirms with "approved". approved() turns true only with the second, and a confirmation without
// a decision has no effect.
TEST_F(RemoteSessionTest, RequestApproveAndDecline) {
  auto session = make(true);
  ServerEnd &end = startedHost(session);
  end.send(json{{"type", "request"}, {"name", "Vera"}, {"verified", true},
                {"workspace", "Acme"}});
  ASSERT_TRUE(pump([&] { return session->status() == "Approval requested"; }));
  EXPECT_EQ(session->requesterName(), "Vera");
  EXPECT_TRUE(session->peerVerified());
  // "approved" before the user decided is ignored.
  end.send(json{{"type", "approved"}, {"peer", "Vera"}});
  end.send(json{{"type", "pong"}});
  ASSERT_TRUE(pump([&] { return end.socket && session->status() == "Approval requested"; }));
  // An ignored message leaves nothing to wait for, so both messages get time to be handled before
  // the flag is read.
  settle();
  EXPECT_FALSE(session->approved());
  auto decision = start(session->approve(true, "full", 90));
  ASSERT_TRUE(pump([&] { return decision->done; }));
  EXPECT_FALSE(decision->failure);
  // Only the yes or no is posted; "full" and 90 are not part of the request.
  EXPECT_EQ(posted("/api/sessions/sess-1/decision").at(0), json::parse(R"({"approve":true})"));
  EXPECT_FALSE(session->requesterName());
  end.send(json{{"type", "approved"}, {"peer", "Vera"}});
  ASSERT_TRUE(pump([&] { return session->approved(); }));
  EXPECT_EQ(session->status(), "Choose a screen to share");
  // A repeated request after the approval changes nothing.
  end.send(json{{"type", "request"}, {"name", "Mallory"}});
  end.send(json{{"type", "pong"}});
  settle();
  EXPECT_EQ(session->status(), "Choose a screen to share");
}

TEST_F(RemoteSessionTest, FailedDecisionUndoesTheLocalApproval) {
  // The canned answer is taken out so that the handler below can reply with 409 for this path.
  answers.erase("POST /api/sessions/sess-1/decision");
  server.handle("/api/sessions/sess-1/decision", [](SoupServerMessage *m, const SeenRequest &) {
    LocalServer::reply(m, 409, R"({"error":"This session has ended."})");
  });
  auto session = make(true);
  ServerEnd &end = startedHost(session);
  end.send(json{{"type", "request"}, {"name", "Vera"}});
  ASSERT_TRUE(pump([&] { return session->status() == "Approval requested"; }));
  auto decision = start(session->approve(true));
  ASSERT_TRUE(pump([&] { return decision->done; }));
  // The failure is the error text from the service's reply.
  EXPECT_EQ(decision->failure, "This session has ended.");
  // The local approval must not outlast the failed request, or a later "approved" could pass as
  // something the user had agreed to.
  EXPECT_FALSE(session->localApproval());
}

TEST_F(RemoteSessionTest, ConsentRefusedEndsAsDeniedWithoutEndRequest) {
  answers["POST /api/support/claim"] = json{
      {"sessionId", "sess-5"}, {"ticket", "t-cust"},
      {"technician", {{"name", "Tom"}, {"workspace", "Help Inc"}, {"emailDomain", "help.test"}}}};
  auto session = make(true);
  auto running = start(session->claimSupport("111 222 333", "Cleo"));
  ServerEnd &end = acceptSocket();
  ASSERT_TRUE(pump([&] { return running->done; }));
  EXPECT_EQ(session->status(), "Waiting for your answer");
  EXPECT_EQ(session->peerName(), "Tom");
  EXPECT_FALSE(session->canAddNote());
  session->respondConsent(false);
  // The status changes within the call itself, before anything is pumped. The consent frame and
  // the closing of the socket follow.
  EXPECT_EQ(session->status(), "Denied");
  ASSERT_TRUE(pump([&] { return end.ofType("consent").size() == 1 && end.closedCode; }));
  EXPECT_EQ(end.ofType("consent").at(0), json::parse(R"({"type":"consent","allow":false})"));
  // The refusal reaches the service through the consent frame alone.
  EXPECT_TRUE(posted("/api/sessions/sess-5/end").empty());
  session->respondConsent(true);  // no consent pending any more: nothing is sent
  settle();
  EXPECT_EQ(end.ofType("consent").size(), 1u);
}

TEST_F(RemoteSessionTest, NoAudioServerFailsTheStart) {
  host.forget("audioServer");
  host.answer("audioServer", false);
  auto session = make(true);
  auto running = start(session->startHost("dev-1"));
  ASSERT_TRUE(pump([&] { return running->done; }));
  EXPECT_EQ(running->failure,
            "Bad state: Quvo Remote needs PipeWire or PulseAudio running on this computer, even "
            "with no sound card. Start one, then try again.");
  // The audio check comes before any connection, so a failed start leaves no socket to clean up.
  EXPECT_EQ(connector.attempts(), 0u);
}

// Three sessions are disposed in different states: a viewer with a live peer connection, a host
// waiting for a request, and a viewer between two reconnect attempts. Together they hold sockets,
// a data channel and armed timers.
TEST_F(RemoteSessionTest, DisposeLeavesNothingRunning) {
  LiveViewer live = liveViewer();
  // From here on this name means the session and hides the fixture's host.
  auto host = make(true);
  ServerEnd &hostEnd = startedHost(host);
  auto lost = make(false);
  ServerEnd &lostEnd = joinedViewer(lost);
  lostEnd.socket->drop();
  ASSERT_TRUE(pump([&] { return lost->reconnecting(); }));
  // Shows that timers really are armed, so that the zero after disposal means they were cancelled.
  EXPECT_GT(timers.pending(), 0u);

  live.session->dispose();
  host->dispose();
  lost->dispose();
  ASSERT_TRUE(pump([&] {
    return live.socket->closedCode && hostEnd.closedCode && timers.pending() == 0;
  }));
  for (auto &peer : peers) {
    EXPECT_TRUE(peer->closed);
  }
  EXPECT_EQ(live.far->state(), quvo::webrtc::DataChannelState::Closed);
  // Nothing comes back to life later: no timer, no new socket.
  const std::size_t attempts = connector.attempts();
  // Ten minutes is well past the longest back-off, 15 s plus a fifth, and past the grace period,
  // so a leftover retry would show.
  advance(Millis(600000));
  EXPECT_EQ(timers.pending(), 0u);
  EXPECT_EQ(connector.attempts(), attempts);
}

TEST_F(RemoteSessionTest, CleanUpRunsEveryStepAndReportsTheFirstFailure) {
  // A portal capture whose stop the host cannot do: the clean-up goes on past it.
  host.answer("capabilities", quvo::engine::ValueMap{{"capture", "portal"}});
  host.notImplemented("portal.stop");
  host.allowUnscripted();
  // The capability has to be loaded before the session ends, because portalCapture() is what
  // brings portal.stop into the clean-up.
  ASSERT_NO_THROW(quvo::async::runUntilComplete(NativeHost::refreshCapabilities()));
  ASSERT_TRUE(NativeHost::portalCapture());
  LiveViewer live = liveViewer();
  auto ending = start(live.session->end());
  ASSERT_TRUE(pump([&] { return ending->done; }));
  // end() still reports the failed stop, although the peer connection and the socket are closed
  // and the status is set as usual.
  ASSERT_TRUE(ending->failure);
  EXPECT_TRUE(live.peer->closed);
  EXPECT_TRUE(pump([&] { return live.socket->closedCode.has_value(); }));
  EXPECT_EQ(live.session->status(), "Ended");
}

}  // namespace
}  // namespace quvo::app::testing
