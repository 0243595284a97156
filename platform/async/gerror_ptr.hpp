#pragma once
// The one owner of a GLib error in this project: a `GErrorPtr` frees its error whatever path
// the code takes. `out(holder)` hands a GLib call the place for its error:
//
//   quvo::GErrorPtr error;
//   if (!g_file_set_contents(path, data, size, quvo::out(error))) {
//     g_warning("not saved: %s", error->message);
//   }

#include <glib.h>

#include <memory>

namespace quvo {

struct GErrorFree {
  void operator()(GError *error) const noexcept {
    if (error != nullptr) {
      g_error_free(error);
    }
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// The `GError **` argument of one call; what the call stored lands in the holder when the
// full expression ends.
class GErrorOut {
 public:
  explicit GErrorOut(GErrorPtr &holder) noexcept : holder_(holder) {}
  GErrorOut(const GErrorOut &) = delete;
  GErrorOut &operator=(const GErrorOut &) = delete;
  ~GErrorOut() {
    if (raw_ != nullptr) {
      holder_.reset(raw_);
    }
  }
  // NOLINTNEXTLINE(google-explicit-constructor): stands for the GLib out-parameter.
  operator GError **() noexcept { return &raw_; }

 private:
  GErrorPtr &holder_;
  GError *raw_ = nullptr;
};

[[nodiscard]] inline GErrorOut out(GErrorPtr &holder) noexcept {
  holder.reset();
  return GErrorOut(holder);
}

}  // namespace quvo
