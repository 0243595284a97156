#pragma once
// The application shared library, loaded into the program's process.
//
// `open` loads the library (its own symbols kept local) and resolves its one entry point;
// `start` hands it the view, the application end of the messenger and the entry-point
// arguments. The library is never unloaded: the GTK types and widgets it created live as
// long as the process.

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/app_entry.h"
#include "platform/engine/binary_messenger.hpp"

namespace quvo::engine {

class AppLibrary {
 public:
  // The loaded library, or null with `error` set to the loader's reason (missing file,
  // missing entry point, unresolved symbols).
  static std::unique_ptr<AppLibrary> open(const std::string &path, std::string &error);

  ~AppLibrary();
  AppLibrary(const AppLibrary &) = delete;
  AppLibrary &operator=(const AppLibrary &) = delete;

  const std::string &path() const { return path_; }

  // Runs the entry point once; returns its status (non-zero: the application could not
  // start). A second call is refused with -1.
  int start(GtkContainer *view, BinaryMessenger &appEnd, std::vector<std::string> entryArguments);

 private:
  AppLibrary(std::string path, void *handle, QuvoAppMainFn entry);

  std::string path_;
  void *handle_ = nullptr;
  QuvoAppMainFn entry_ = nullptr;
  bool started_ = false;
  // Kept for the process's life: the application may hold on to argv.
  std::vector<std::string> arguments_;
  std::vector<const char *> argv_;
};

}  // namespace quvo::engine
