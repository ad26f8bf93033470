// Handles that know when their object is gone. Objects and components carry
// a lifetime token; a Ref reads as none once its target has been removed.
#pragma once

#include <memory>

namespace qm {

class Lifetime {
 public:
  Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;
  virtual ~Lifetime() = default;

  // The token is made when first asked for: many components never get a
  // handle, and one pointer here instead of a shared_ptr keeps a small
  // component in a small slot, which the frame loop reads faster.
  std::weak_ptr<char> Token() const {
    if (!token_) token_ = std::make_unique<std::shared_ptr<char>>(std::make_shared<char>(0));
    return *token_;
  }

 protected:
  // From here on every Ref to this reads as none.
  void Expire() {
    if (!token_) token_ = std::make_unique<std::shared_ptr<char>>();
    token_->reset();
  }

 private:
  mutable std::unique_ptr<std::shared_ptr<char>> token_;
};

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) : ptr_(p) {
    if (p) token_ = p->Token();
  }
  template <class U>
  Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.Get())) {}

  T* Get() const { return ptr_ && !token_.expired() ? ptr_ : nullptr; }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return Get() != nullptr; }
  operator T*() const { return Get(); }

  void Reset() {
    ptr_ = nullptr;
    token_.reset();
  }

 private:
  T* ptr_ = nullptr;
  std::weak_ptr<char> token_;
};

}  // namespace qm
