#pragma once
// Opens an address in the desktop's default handler (browser, mail program). The GTK
// implementation is `quvo::ui::GtkUrlLauncher`.

#include <string>

#include "platform/async/task.hpp"

namespace quvo::ui {

class UrlLauncher {
 public:
  UrlLauncher() = default;
  UrlLauncher(const UrlLauncher &) = delete;
  UrlLauncher &operator=(const UrlLauncher &) = delete;
  virtual ~UrlLauncher() = default;

  // True when a handler took the address.
  virtual async::Task<bool> launch(std::string url) = 0;
};

}  // namespace quvo::ui
