// Interoperation with a standard browser peer: headless Chromium loads a page from a small
// local HTTP/WebSocket server, answers our offer, receives our video track and exchanges
// data-channel messages with us, all on 127.0.0.1.

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/webrtc/media_devices.hpp"
#include "platform/webrtc/tests/peer_pair.hpp"
#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc::testing {
namespace {

using async::Millis;
using nlohmann::json;

// Starts a local server, launches Chromium on its page and runs a full session with it: offer,
// answer, candidates, channel messages, video and an ICE restart. Signalling serves the page and
// stores whatever the browser sends over the WebSocket in received. The test's pump takes those
// messages in order and applies them to the peer connection, so each wait has to call pump or the
// negotiation stalls. Browser owns the child process and its profile folder and cleans up both
// when the test ends, also after a failed assertion.
struct Browser {
  GPid pid = 0;
  std::string profile;
  // A pid of 0 means nothing was spawned. The process is killed and reaped before the profile is
  // removed, so it is no longer writing there during the delete.
  ~Browser() {
    if (pid != 0) {
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      g_spawn_close_pid(pid);
    }
    if (!profile.empty()) {
      GFile *dir = g_file_new_for_path(profile.c_str());
      // The profile is a fresh folder of our own under /tmp.
      std::string command = "rm -rf '" + profile + "'";
      (void)!system(command.c_str());
      g_object_unref(dir);
    }
  }
};

struct Signalling {
  SoupServer *server = nullptr;
  SoupWebsocketConnection *socket = nullptr;
  std::string page;
  std::vector<json> received;
  // The socket reference released here is the one taken in the WebSocket handler. Disconnecting
  // the server also ends the use of this object as handler data.
  ~Signalling() {
    if (socket != nullptr) {
      g_object_unref(socket);
    }
    if (server != nullptr) {
      soup_server_disconnect(server);
      g_object_unref(server);
    }
  }
  // Without a socket the message is dropped, not queued, so the test waits for the browser to
  // connect before it makes an offer.
  void send(const json &message) {
    if (socket != nullptr) {
      soup_websocket_connection_send_text(socket, message.dump().c_str());
    }
  }
};

// A file that cannot be opened gives an empty string, which the caller's check on page catches.
std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Interop, ChromiumReceivesOurVideoAndTalksOnTheDataChannel) {
  gchar *chromium = g_find_program_in_path("chromium");
  if (chromium == nullptr) {
    GTEST_SKIP() << "chromium is not installed";
  }
  HeavyTestLock lock;
  Signalling sig;
  sig.page = readFile(std::string(QUVO_SOURCE_DIR) + "/platform/webrtc/tests/interop_page.html");
  ASSERT_FALSE(sig.page.empty());
  sig.server = soup_server_new(nullptr, nullptr);
  // The handlers are C callbacks and cannot capture, so they reach sig through the user data
  // pointer. sig must therefore outlive the server.
  soup_server_add_handler(
      sig.server, "/",
      [](SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *, gpointer data) {
        auto *s = static_cast<Signalling *>(data);
        if (std::string(path) != "/") {
          soup_server_message_set_status(msg, 404, nullptr);
          return;
        }
        soup_server_message_set_status(msg, 200, nullptr);
        soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, s->page.data(),
                                         s->page.size());
      },
      &sig, nullptr);
  soup_server_add_websocket_handler(
      sig.server, "/ws", nullptr, nullptr,
      [](SoupServer *, SoupServerMessage *, const char *, SoupWebsocketConnection *conn,
         gpointer data) {
        auto *s = static_cast<Signalling *>(data);
        // The extra reference keeps the connection alive after this handler returns.
        s->socket = SOUP_WEBSOCKET_CONNECTION(g_object_ref(conn));
        g_signal_connect(conn, "message",
                         G_CALLBACK(+[](SoupWebsocketConnection *, gint, GBytes *bytes,
                                        gpointer d) {
                           gsize size = 0;
                           auto *p = static_cast<const char *>(g_bytes_get_data(bytes, &size));
                           // Parsing runs with exceptions off, so malformed text cannot throw
                           // through the C code that calls this handler.
                           static_cast<Signalling *>(d)->received.push_back(
                               json::parse(std::string(p, size), nullptr, false));
                         }),
                         s);
      },
      &sig, nullptr);
  GError *error = nullptr;
  // Port 0 lets the system choose a free port, which is then read back from the server's own
  // address.
  ASSERT_TRUE(soup_server_listen_local(sig.server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
  GSList *uris = soup_server_get_uris(sig.server);
  const int port = g_uri_get_port(static_cast<GUri *>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  // Declared after sig, so it is destroyed first: the browser is gone before the server shuts
  // down.
  Browser browser;
  gchar *profile = g_dir_make_tmp("quvo-chromium-XXXXXX", nullptr);
  browser.profile = profile;
  g_free(profile);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // argv stores bare pointers, so these strings need names that live until the spawn.
  const std::string userDir = "--user-data-dir=" + browser.profile;
  // Two of these flags decide whether the peers can meet: loopback addresses must be allowed in
  // peer connections, and local addresses must appear as they are instead of as mDNS names.
  std::vector<const char *> argv = {chromium,
                                    "--headless",
                                    "--no-sandbox",
                                    "--disable-gpu",
                                    "--disable-quic",
                                    "--no-first-run",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--allow-loopback-in-peer-connection",
                                    "--disable-features=WebRtcHideLocalIpsWithMdns",
                                    "--autoplay-policy=no-user-gesture-required",
                                    userDir.c_str(),
                                    url.c_str(),
                                    nullptr};
  // The do-not-reap flag leaves the child for waitpid in ~Browser to collect.
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar **>(argv.data()), nullptr,
                            GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                        G_SPAWN_STDERR_TO_DEV_NULL),
                            nullptr, nullptr, &browser.pid, &error));
  // Freed only now because argv[0] points at it.
  g_free(chromium);
  ASSERT_TRUE(async::runUntil([&] { return sig.socket != nullptr; }, Millis(20000)))
      << "the browser did not load the page";

  setStrictThreadChecks(true);
  Configuration config;
  config.test.localAddresses = {"127.0.0.1"};
  auto pc = GstPeerConnection::create(config);
  // A missing mid or line index goes out as JSON null; pump reads the browser's candidates by the
  // same convention.
  pc->setOnIceCandidate([&](const IceCandidate &c) {
    sig.send({{"type", "ice"},
              {"candidate", c.candidate},
              {"sdpMid", c.sdpMid ? json(*c.sdpMid) : json(nullptr)},
              {"sdpMLineIndex", c.sdpMLineIndex ? json(*c.sdpMLineIndex) : json(nullptr)}});
  });
  // The track and the channel are added before createOffer, so one negotiation covers both.
  pc->addTrack(testVideoTrack(640, 360, 30), {"quvo-screen"});
  auto channel = pc->createDataChannel("quvo", DataChannelInit{true, {}, {}, "sctp"});
  std::vector<json> onChannel;
  channel->setOnText([&](const std::string &t) { onChannel.push_back(json::parse(t)); });

  auto offer = run(pc->createOffer());
  run(pc->setLocalDescription(offer));
  sig.send({{"type", "offer"}, {"sdp", offer.sdp}});

  std::size_t handled = 0;
  // handled survives between calls, so each message is applied once, in arrival order, however
  // often a wait calls pump.
  auto pump = [&] {
    while (handled < sig.received.size()) {
      // This has to be a copy: run() below turns the loop, a new message may then grow received,
      // and a reference into it would dangle.
      const json m = sig.received[handled++];
      const std::string type = m.value("type", "");
      if (type == "answer") {
        run(pc->setRemoteDescription({SdpType::Answer, m.at("sdp").get<std::string>()}));
      } else if (type == "ice") {
        IceCandidate c{m.at("candidate").get<std::string>(), std::nullopt, std::nullopt};
        if (m.at("sdpMid").is_string()) c.sdpMid = m.at("sdpMid").get<std::string>();
        if (m.at("sdpMLineIndex").is_number()) c.sdpMLineIndex = m.at("sdpMLineIndex").get<int>();
        // One refused candidate need not prevent a connection. If no usable one remains, the wait
        // for Connected times out and fails the test.
        try {
          run(pc->addIceCandidate(c));
        } catch (const std::exception &) {
        }
      } else if (type == "log") {
        ADD_FAILURE() << "browser: " << m.value("text", "");
      }
    }
  };
  // The pointer leads into received and holds only until the next message is added, so use it
  // before the loop turns again.
  auto find = [&](const std::string &type) -> const json * {
    for (auto &m : sig.received) {
      if (m.value("type", "") == type) return &m;
    }
    return nullptr;
  };
  ASSERT_TRUE(async::runUntil(
      [&] {
        pump();
        return pc->connectionState() == PeerConnectionState::Connected &&
               channel->state() == DataChannelState::Open;
      },
      Millis(20000)))
      << "state " << toString(pc->connectionState());

  // Data both ways: the browser greets on open and echoes what we send.
  ASSERT_TRUE(channel->sendText(R"({"type":"ping","n":7})"));
  ASSERT_TRUE(async::runUntil(
      [&] {
        pump();
        // Two messages are expected, the greeting and the echo. The loop below looks for each by
        // type and does not rely on their order.
        return onChannel.size() >= 2;
      },
      Millis(10000)));
  bool hello = false, echo = false;
  for (auto &m : onChannel) {
    if (m.value("type", "") == "hello") hello = true;
    if (m.value("type", "") == "echo") {
      echo = true;
      // The echo wraps our message under "got" and adds the label and protocol as the browser sees
      // them.
      EXPECT_EQ(m["got"]["n"], 7);
      EXPECT_EQ(m["label"], "quvo");
      EXPECT_EQ(m["protocol"], "sctp");
    }
  }
  EXPECT_TRUE(hello);
  EXPECT_TRUE(echo);

  // The browser decodes our video at its size, under our stream id.
  ASSERT_TRUE(async::runUntil(
      [&] {
        pump();
        return find("video") != nullptr;
      },
      Millis(15000)));
  const json &video = *find("video");
  EXPECT_EQ(video["width"], 640);
  EXPECT_EQ(video["height"], 360);
  EXPECT_EQ(video["stream"], "quvo-screen");

  // An ICE restart with the browser: fresh credentials both ways, and the session goes on.
  const auto before = sdp::iceCredentials(pc->remoteDescription()->sdp);
  // The first answer is already in received, so the wait below needs the count to rise, for
  // example from 1 to 2. Looking for any answer would succeed at once.
  const auto answers = std::count_if(sig.received.begin(), sig.received.end(),
                                     [](auto &m) { return m.value("type", "") == "answer"; });
  auto restart = run(pc->createOffer(OfferOptions{true}));
  run(pc->setLocalDescription(restart));
  sig.send({{"type", "offer"}, {"sdp", restart.sdp}});
  ASSERT_TRUE(async::runUntil(
      [&] {
        // Pumping before counting means a counted answer has also been applied, so the remote
        // description read later is the new one.
        pump();
        return std::count_if(sig.received.begin(), sig.received.end(), [](auto &m) {
                 return m.value("type", "") == "answer";
               }) > answers;
      },
      Millis(10000)));
  // A further 300 ms lets candidates that trail the answer be applied as well.
  async::runUntil([&] { pump(); return false; }, Millis(300));
  const auto after = sdp::iceCredentials(pc->remoteDescription()->sdp);
  ASSERT_TRUE(before && after);
  // A changed ufrag shows that the browser really restarted ICE instead of repeating its earlier
  // answer.
  EXPECT_NE(before->ufrag, after->ufrag);
  const auto seen = onChannel.size();
  ASSERT_TRUE(channel->sendText(R"({"type":"ping","n":8})"));
  EXPECT_TRUE(async::runUntil(
      [&] {
        pump();
        // With two messages seen, the echo of n = 8 makes three. It has to arrive while the
        // connection still reports Connected.
        return onChannel.size() > seen && pc->connectionState() == PeerConnectionState::Connected;
      },
      Millis(10000)));
  pc->close();
}

}  // namespace
}  // namespace quvo::webrtc::testing
