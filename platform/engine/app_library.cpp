/*
 * Loads a shared library, finds its entry function and calls it at most once per holder. `open`
 * yields an object only when both loading and lookup succeed; `start` then passes the context, and
 * from that point the destructor leaves the library loaded.
 */
#include "platform/engine/app_library.hpp"

#include <dlfcn.h>
#include <glib.h>

#include <exception>

namespace quvo::engine {

std::unique_ptr<AppLibrary> AppLibrary::open(const std::string &path, std::string &error) {
  dlerror();
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char *why = dlerror();
    error = why ? why : ("cannot load " + path);
    g_warning("application library: %s", error.c_str());
    return nullptr;
  }
  // Clears any older error, because a symbol can be null without a failure: only a fresh `dlerror`
  // text tells that the lookup failed.
  dlerror();
  void *symbol = dlsym(handle, QUVO_APP_ENTRY_NAME);
  const char *why = dlerror();
  if (why || !symbol) {
    error = why ? why : (path + ": " QUVO_APP_ENTRY_NAME " is null");
    g_warning("application library: %s", error.c_str());
    dlclose(handle);  // nothing of it ran yet
    return nullptr;
  }
  error.clear();
  return std::unique_ptr<AppLibrary>(
      new AppLibrary(path, handle, reinterpret_cast<QuvoAppMainFn>(symbol)));
}

AppLibrary::AppLibrary(std::string path, void *handle, QuvoAppMainFn entry)
    : path_(std::move(path)), handle_(handle), entry_(entry) {}

AppLibrary::~AppLibrary() {
  // Deliberately not dlclose()d once started: GObject types registered by the library
  // cannot be unregistered, and its widgets may outlive this holder.
  if (!started_ && handle_) {
    dlclose(handle_);
  }
}

int AppLibrary::start(GtkContainer *view, BinaryMessenger &appEnd, std::vector<std::string> entryArguments) {
  if (started_) {
    g_warning("application library %s started twice; refused", path_.c_str());
    return -1;
  }
  // Set before the call, so a start that fails or throws also counts: the library stays loaded and
  // a retry gets -1.
  started_ = true;
  arguments_ = std::move(entryArguments);
  argv_.clear();
  // Pointers are taken only once `arguments_` is complete, as changing it later could leave them
  // dangling. Two arguments give `argc` 2 and three `argv_` entries, the last one null.
  for (const auto &a : arguments_) {
    argv_.push_back(a.c_str());
  }
  argv_.push_back(nullptr);

  QuvoAppContext context{};
  context.abiVersion = QUVO_APP_ABI_VERSION;
  context.view = view;
  context.messenger = &appEnd;
  context.argc = static_cast<int>(arguments_.size());
  context.argv = argv_.data();
  // Returned unchanged if the entry function throws.
  int status = 1;
  try {
    status = entry_(&context);
  } catch (const std::exception &e) {
    g_warning("application library %s threw while starting: %s", path_.c_str(), e.what());
  } catch (...) {
    g_warning("application library %s threw while starting", path_.c_str());
  }
  if (status != 0) {
    g_warning("application library %s failed to start (status %d)", path_.c_str(), status);
  }
  return status;
}

}  // namespace quvo::engine
