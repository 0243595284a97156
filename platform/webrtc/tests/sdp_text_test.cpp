/*
 * Checks the SDP text helpers against one small description with a video and an application
 * section. The first test reads from it, including indexes and names that are not there; the
 * second replaces its ICE credentials and reads the result back.
 */
#include <gtest/gtest.h>

#include "platform/webrtc/sdp_text.hpp"

namespace quvo::webrtc::sdp {
namespace {

// Both sections carry the same ufrag and pwd, so a rewrite that stops at the first section is
// noticed.
const char *kSdp =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0 application1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:aaaa\r\n"
    "a=ice-pwd:bbbbbbbbbbbbbbbbbbbbbbbb\r\na=mid:video0\r\na=rtpmap:96 VP8/90000\r\n"
    "a=msid:screen-1 track-1\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=ice-ufrag:aaaa\r\n"
    "a=ice-pwd:bbbbbbbbbbbbbbbbbbbbbbbb\r\na=mid:application1\r\n";

TEST(SdpText, ReadsMidsStreamsAndPayloadTypes) {
  EXPECT_EQ(mlineCount(kSdp), 2);
  EXPECT_EQ(mediaOfMLine(kSdp, 0), "video");
  EXPECT_EQ(mediaOfMLine(kSdp, 1), "application");
  // One past the last section: an empty string here, but nullopt from midOfMLine below.
  EXPECT_EQ(mediaOfMLine(kSdp, 2), "");
  EXPECT_EQ(midOfMLine(kSdp, 0), "video0");
  EXPECT_EQ(midOfMLine(kSdp, 1), "application1");
  EXPECT_EQ(midOfMLine(kSdp, 2), std::nullopt);
  EXPECT_EQ(mlineOfMid(kSdp, "application1"), 1);
  EXPECT_EQ(mlineOfMid(kSdp, "nope"), std::nullopt);
  EXPECT_EQ(streamIdsOfMLine(kSdp, 0), std::vector<std::string>{"screen-1"});
  EXPECT_TRUE(streamIdsOfMLine(kSdp, 1).empty());
  // Stream ids may also come from ssrc lines; two sources naming call-1 yield it once.
  EXPECT_EQ(streamIdsOfMLine("m=audio 9 RTP 111\r\na=ssrc:5 cname:x\r\na=ssrc:5 msid:call-1 t\r\n"
                             "a=ssrc:6 msid:call-1 t\r\n", 0),
            std::vector<std::string>{"call-1"});
  // The codec name matches regardless of case: vp8 finds VP8/90000.
  EXPECT_EQ(payloadTypeFor(kSdp, 0, "vp8"), 96);
  EXPECT_EQ(payloadTypeFor(kSdp, 0, "opus"), std::nullopt);
}

TEST(SdpText, RewritesEveryIceCredential) {
  ASSERT_TRUE(iceCredentials(kSdp));
  EXPECT_EQ(iceCredentials(kSdp)->ufrag, "aaaa");
  const auto fresh = randomIceCredentials();
  EXPECT_EQ(fresh.ufrag.size(), 16u);
  EXPECT_EQ(fresh.pwd.size(), 24u);
  EXPECT_NE(fresh, randomIceCredentials());
  const auto rewritten = withIceCredentials(kSdp, fresh);
  EXPECT_EQ(iceCredentials(rewritten), fresh);
  // Searches the whole text, so both sections must have lost the old ufrag.
  EXPECT_EQ(rewritten.find("aaaa"), std::string::npos);
  EXPECT_EQ(mlineCount(rewritten), 2);
  EXPECT_EQ(iceCredentials("v=0\r\nm=video 9 RTP 96\r\n"), std::nullopt);
}

}  // namespace
}  // namespace quvo::webrtc::sdp
