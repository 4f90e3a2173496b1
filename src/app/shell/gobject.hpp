/*
 * Ties a GObject reference to a C++ scope: the constructor adopts a reference the caller already
 * owns, while ref adds one to a borrowed pointer. Moving hands the reference over and leaves the
 * source empty.
 */
#pragma once

#include <glib-object.h>

#include <utility>

namespace quedra::app::shell {

// Owns one reference to a GObject. Movable, not copyable.
template <typename T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    explicit GObjectPtr(T* adopted) : p_(adopted) {}
    GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() { reset(); }

    static GObjectPtr ref(T* borrowed) {
        return GObjectPtr(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr);
    }
    T* get() const { return p_; }
    // The caller must unref the result, as the bridge does after its asynchronous answer.
    T* release() { return std::exchange(p_, nullptr); }
    void reset() {
        // p_ is cleared before the unref, so code run by finalization finds the pointer empty.
        if (p_) g_object_unref(std::exchange(p_, nullptr));
    }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

}  // namespace quedra::app::shell
