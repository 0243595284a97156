#include "platform/net/web_socket.hpp"

namespace quvo::net {

const char *toString(WebSocketConnectOutcome outcome) {
  switch (outcome) {
    case WebSocketConnectOutcome::Open:
      return "open";
    case WebSocketConnectOutcome::TimedOut:
      return "timed out";
    case WebSocketConnectOutcome::Cancelled:
      return "cancelled";
    case WebSocketConnectOutcome::TransportFailed:
      return "transport failed";
    case WebSocketConnectOutcome::UpgradeRefused:
      return "upgrade refused";
  }
  return "unknown";
}

int sendableCloseCode(int code) {
  // 1004, 1005, 1006 and 1015 only describe a close; they never travel in a close frame.
  const bool protocolCode = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011);
  if (protocolCode || (code >= 3000 && code <= 4999)) {
    return code;
  }
  return kCloseNormal;
}

std::string sendableCloseReason(std::string reason) {
  if (reason.size() <= kMaxCloseReasonBytes) {
    return reason;
  }
  std::size_t cut = kMaxCloseReasonBytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
  while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  reason.resize(cut);
  return reason;
}

}  // namespace quvo::net
