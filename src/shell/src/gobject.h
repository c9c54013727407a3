#pragma once
// Ownership of GObject-based references. GRef<T> owns one reference: adopt() takes over
// a reference the caller already holds (a new object, a "transfer full" return); ref()
// takes a new one. Move-only; releases with g_object_unref.
#include <glib-object.h>

#include <utility>

namespace velmo::shell::detail {

template <typename T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* object) { return GRef(object); }
  static GRef ref(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GRef(object);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

}  // namespace velmo::shell::detail
