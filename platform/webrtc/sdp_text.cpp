/*
 * Reads and edits SDP as plain text, with no parsed model kept between calls. Each function splits
 * the description into lines again and matches attribute prefixes, most of them within one media
 * section picked by its zero-based position. Missing data comes back as nullopt or an empty
 * result, not as an exception.
 */
#include "platform/webrtc/sdp_text.hpp"

#include <glib.h>

#include <algorithm>
#include <sstream>

namespace quvo::webrtc::sdp {

namespace {

// Accepts both CRLF and bare LF endings, and a last line with no ending. Blank lines stay in the
// result as empty strings.
std::vector<std::string> lines(const std::string &sdp) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < sdp.size()) {
    std::size_t end = sdp.find('\n', start);
    if (end == std::string::npos) {
      end = sdp.size();
    }
    std::string line = sdp.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// Lines of media section `index` (-1: the session part).
std::vector<std::string> section(const std::string &sdp, int index) {
  std::vector<std::string> out;
  int current = -1;
  for (auto &line : lines(sdp)) {
    // Counting up before the comparison puts the m= line itself first in its own section, which
    // mediaOfMLine relies on.
    if (startsWith(line, "m=")) {
      ++current;
    }
    if (current == index) {
      out.push_back(line);
    }
  }
  return out;
}

std::string randomIceString(std::size_t length) {
  static const char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    // The upper bound is exclusive, so the index runs from 0 to 63 and never reaches the
    // terminating NUL.
    out += kChars[g_random_int_range(0, 64)];
  }
  return out;
}

}  // namespace

std::optional<IceCredentials> iceCredentials(const std::string &sdp) {
  IceCredentials c;
  for (auto &line : lines(sdp)) {
    // Each value is taken from its own first non-empty line, so the two need not come from the
    // same section.
    if (c.ufrag.empty() && startsWith(line, "a=ice-ufrag:")) {
      c.ufrag = line.substr(12);
    } else if (c.pwd.empty() && startsWith(line, "a=ice-pwd:")) {
      c.pwd = line.substr(10);
    }
  }
  if (c.ufrag.empty() || c.pwd.empty()) {
    return std::nullopt;
  }
  return c;
}

std::string withIceCredentials(const std::string &sdp, const IceCredentials &credentials) {
  std::string out;
  for (auto &line : lines(sdp)) {
    // Blank lines are dropped, and every line kept ends in CRLF whatever the input used.
    if (line.empty()) {
      continue;
    }
    if (startsWith(line, "a=ice-ufrag:")) {
      out += "a=ice-ufrag:" + credentials.ufrag;
    } else if (startsWith(line, "a=ice-pwd:")) {
      out += "a=ice-pwd:" + credentials.pwd;
    } else {
      out += line;
    }
    out += "\r\n";
  }
  return out;
}

IceCredentials randomIceCredentials() { return {randomIceString(16), randomIceString(24)}; }

std::optional<std::string> midOfMLine(const std::string &sdp, int index) {
  for (auto &line : section(sdp, index)) {
    if (startsWith(line, "a=mid:")) {
      return line.substr(6);
    }
  }
  return std::nullopt;
}

std::optional<int> mlineOfMid(const std::string &sdp, const std::string &mid) {
  const int count = mlineCount(sdp);
  for (int i = 0; i < count; ++i) {
    // A section without a mid yields nullopt, which equals no string, not even an empty `mid`.
    if (midOfMLine(sdp, i) == mid) {
      return i;
    }
  }
  return std::nullopt;
}

std::string mediaOfMLine(const std::string &sdp, int index) {
  auto lines = section(sdp, index);
  if (lines.empty() || !startsWith(lines.front(), "m=")) {
    return {};
  }
  const auto space = lines.front().find(' ');
  // For "m=audio 9 ..." the space is at 7, so 5 characters from position 2 give "audio".
  return lines.front().substr(2, space == std::string::npos ? std::string::npos : space - 2);
}

int mlineCount(const std::string &sdp) {
  int n = 0;
  for (auto &line : lines(sdp)) {
    if (startsWith(line, "m=")) {
      ++n;
    }
  }
  return n;
}

std::vector<std::string> streamIdsOfMLine(const std::string &sdp, int index) {
  std::vector<std::string> ids;
  for (auto &line : section(sdp, index)) {
    std::string id;
    if (startsWith(line, "a=msid:")) {
      std::istringstream in(line.substr(7));
      in >> id;
    } else if (startsWith(line, "a=ssrc:") && line.find(" msid:") != std::string::npos) {
      // The older form names the stream per SSRC: a=ssrc:<ssrc> msid:<stream> <track>.
      std::istringstream in(line.substr(line.find(" msid:") + 6));
      in >> id;
    }
    // "-" stands for no stream. Several SSRC lines can repeat one id, so duplicates are skipped
    // and first-seen order is kept.
    if (!id.empty() && id != "-" &&
        std::find(ids.begin(), ids.end(), id) == ids.end()) {
      ids.push_back(id);
    }
  }
  return ids;
}

std::optional<int> payloadTypeFor(const std::string &sdp, int index, const std::string &encoding) {
  for (auto &line : section(sdp, index)) {
    if (!startsWith(line, "a=rtpmap:")) {
      continue;
    }
    std::istringstream in(line.substr(9));
    int pt = -1;
    std::string codec;
    in >> pt >> codec;
    // "111 opus/48000/2" gives 111 and compares "opus". If the number can't be read, codec stays
    // empty and the line is passed over.
    const auto slash = codec.find('/');
    if (slash != std::string::npos && pt >= 0 &&
        g_ascii_strcasecmp(codec.substr(0, slash).c_str(), encoding.c_str()) == 0) {
      return pt;
    }
  }
  return std::nullopt;
}

}  // namespace quvo::webrtc::sdp
