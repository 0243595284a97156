#pragma once
// The share-request inbox as the page shell keeps it, and what the shell gives it. The shell
// makes one inbox per server and device (the sharing screens provide it) and releases it when
// either changes.

#include <functional>
#include <string>

#include "app/core/shell_session.hpp"

namespace quvo::app {

class ShareAskInboxHandle {
 public:
  ShareAskInboxHandle() = default;
  ShareAskInboxHandle(const ShareAskInboxHandle &) = delete;
  ShareAskInboxHandle &operator=(const ShareAskInboxHandle &) = delete;
  virtual ~ShareAskInboxHandle() = default;
  virtual void dispose() = 0;
};

// What the inbox is given: whether this computer is busy with a session already, where its
// notices go, and where a session it opened goes.
struct ShareAskInboxWiring {
  std::function<bool()> isBusy;
  std::function<void(std::string)> notice;
  std::function<void(ShellSessionPtr)> onSession;
};

}  // namespace quvo::app
