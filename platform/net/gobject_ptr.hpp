#pragma once
// Owning holders for the GLib objects this layer keeps, so no path forgets an unref.

#include <gio/gio.h>

#include <memory>

#include "platform/async/gerror_ptr.hpp"

namespace quvo::net {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object) {
      g_object_unref(object);
    }
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference on `object`.
template <typename T>
GObjectPtr<T> refObject(T *object) {
  return GObjectPtr<T>(object ? static_cast<T *>(g_object_ref(object)) : nullptr);
}

using quvo::GErrorPtr;

struct GBytesUnref {
  void operator()(GBytes *bytes) const noexcept {
    if (bytes) {
      g_bytes_unref(bytes);
    }
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

}  // namespace quvo::net
