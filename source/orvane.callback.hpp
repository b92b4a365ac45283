/// @file
/// TCallback<R(Args...)>: the copyable callable behind the managers' callback types.
///
/// It takes any callable, typically a lambda; a lambda capturing `this` is the method-reference
/// form (an object together with one of its methods). A callable that is trivially copyable and
/// fits in two pointers (a `this` capture, an object and one more pointer) is stored in place,
/// so copying the callback copies bytes and calling it is one indirect call with no test; any
/// other callable (a larger capture, one holding a std::string or a shared_ptr) is stored on the
/// heap and copied by value, as std::function does. The object is as large as std::function.
///
/// A callable answering a value where R is void is accepted and its answer dropped, as with
/// std::function<void(...)>. An empty callable gives an empty callback: a null function or member
/// pointer, and any callable that converts to bool and answers false (an empty std::function or
/// TCallback); the managers refuse an empty callback at Subscribe.
///
/// Ownership: a callback owns its copy of the callable and nothing the callable refers to.
/// Errors: calling an empty callback raises std::bad_function_call; whatever the callable raises
/// passes through unchanged.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "orvane.export.hpp"

namespace orvane {

template <typename Signature>
class TCallback;

namespace detail {
struct TCallbackAccess;
}  // namespace detail

template <typename R, typename... Args>
class TCallback<R(Args...)> {
 public:
  // An empty callback; calling it raises std::bad_function_call.
  TCallback() noexcept = default;
  TCallback(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor): as std::function

  // Takes a copy (or the moved value) of any callable invocable with Args... and answering R
  // (anything, when R is void). An empty callable gives an empty callback (see above).
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, TCallback> &&
           std::is_invocable_r_v<R, std::decay_t<F>&, Args...> &&
           std::is_copy_constructible_v<std::decay_t<F>>)
      TCallback(F&& AFunc) {  // NOLINT(google-explicit-constructor): a lambda converts, as it would
                              // to std::function
    Assign<std::decay_t<F>>(std::forward<F>(AFunc));
  }

  // Copies the callable: bytes when it is stored in place, a new heap copy otherwise.
  TCallback(const TCallback& AOther) { CopyFrom(AOther); }
  TCallback(TCallback&& AOther) noexcept { MoveFrom(AOther); }
  TCallback& operator=(const TCallback& AOther) {
    if (this != &AOther) {
      TCallback copy(AOther);
      Reset();
      MoveFrom(copy);
    }
    return *this;
  }
  TCallback& operator=(TCallback&& AOther) noexcept {
    if (this != &AOther) {
      Reset();
      MoveFrom(AOther);
    }
    return *this;
  }
  ~TCallback() { Reset(); }

  // Whether a callable is held.
  explicit operator bool() const noexcept { return FInvoke != &InvokeEmpty; }

  // Calls the held callable; one indirect call, no test for emptiness on this path.
  R operator()(Args... AArgs) const { return FInvoke(FStorage, std::forward<Args>(AArgs)...); }

 private:
  union TStorage {
    void* Heap;
    alignas(void*) unsigned char Local[2 * sizeof(void*)];
  };
  enum class TOperation { Clone, Destroy };
  using TInvoke = R (*)(TStorage&, Args...);
  // Null for a callable stored in place: it is trivially copyable and needs no destruction.
  using TManage = void (*)(TOperation, TStorage& ATarget, const TStorage* ASource);

  template <typename F>
  static constexpr bool StoredInPlace =
      sizeof(F) <= sizeof(TStorage::Local) && alignof(F) <= alignof(TStorage) &&
      std::conjunction_v<std::is_trivially_copyable<F>, std::is_trivially_destructible<F>>;

  friend struct detail::TCallbackAccess;

  // Whether the callable stands for nothing. A function named directly (A a function type) is
  // never null and is not tested, so that no compiler sees a reference compared with null.
  template <typename F, typename A>
  static bool IsEmptyCallable(const A& AFunc) noexcept {
    if constexpr (std::is_function_v<std::remove_cvref_t<A>>) {
      return false;
    } else if constexpr (std::is_pointer_v<F> || std::is_member_pointer_v<F>) {
      return AFunc == nullptr;
    } else if constexpr (std::is_class_v<F> && std::is_constructible_v<bool, const F&>) {
      return !static_cast<bool>(AFunc);
    } else {
      return false;
    }
  }

  template <typename F, typename A>
  void Assign(A&& AFunc) {
    if (IsEmptyCallable<F>(AFunc)) {
      return;
    }
    if constexpr (StoredInPlace<F>) {
      ::new (static_cast<void*>(FStorage.Local)) F(std::forward<A>(AFunc));
      FInvoke = &InvokeLocal<F>;
    } else {
      FStorage.Heap = new F(std::forward<A>(AFunc));
      FInvoke = &InvokeHeap<F>;
      FManage = &ManageHeap<F>;
    }
  }

  // Emptiness is told by this function's address, so it has one in the whole program, shared
  // libraries included: exported, and defined after the class, so that it is not an inline
  // function (which -fvisibility-inlines-hidden would make one per library).
  ORVANE_EXPORT static R InvokeEmpty(TStorage&, Args...);

  // Calls AFunc, dropping its answer when R is void.
  template <typename F>
  static R Call(F& AFunc, Args... AArgs) {
    if constexpr (std::is_void_v<R>) {
      std::invoke(AFunc, std::forward<Args>(AArgs)...);
    } else {
      return std::invoke(AFunc, std::forward<Args>(AArgs)...);
    }
  }

  template <typename F>
  static R InvokeLocal(TStorage& AStorage, Args... AArgs) {
    return Call(*std::launder(reinterpret_cast<F*>(AStorage.Local)), std::forward<Args>(AArgs)...);
  }

  template <typename F>
  static R InvokeHeap(TStorage& AStorage, Args... AArgs) {
    return Call(*static_cast<F*>(AStorage.Heap), std::forward<Args>(AArgs)...);
  }

  template <typename F>
  static void ManageHeap(TOperation AOperation, TStorage& ATarget, const TStorage* ASource) {
    if (AOperation == TOperation::Clone) {
      ATarget.Heap = new F(*static_cast<const F*>(ASource->Heap));
    } else {
      delete static_cast<F*>(ATarget.Heap);
    }
  }

  void CopyFrom(const TCallback& AOther) {
    if (AOther.FManage) {
      AOther.FManage(TOperation::Clone, FStorage, &AOther.FStorage);
    } else {
      std::memcpy(&FStorage, &AOther.FStorage, sizeof(TStorage));
    }
    FInvoke = AOther.FInvoke;
    FManage = AOther.FManage;
  }

  // Leaves AOther empty; a heap callable changes hands without a copy.
  void MoveFrom(TCallback& AOther) noexcept {
    std::memcpy(&FStorage, &AOther.FStorage, sizeof(TStorage));
    FInvoke = AOther.FInvoke;
    FManage = AOther.FManage;
    AOther.FInvoke = &InvokeEmpty;
    AOther.FManage = nullptr;
  }

  // Makes the callback answer empty while the callable stays alive until the callback is
  // destroyed: a manager disarms a subscription whose callable may be running.
  void Disarm() noexcept { FInvoke = &InvokeEmpty; }

  void Reset() noexcept {
    if (FManage) {
      FManage(TOperation::Destroy, FStorage, nullptr);
    }
    FInvoke = &InvokeEmpty;
    FManage = nullptr;
  }

  // Calling is const, as with std::function; the callable itself may be mutable.
  mutable TStorage FStorage{};
  TManage FManage = nullptr;
  TInvoke FInvoke = &InvokeEmpty;
};

template <typename R, typename... Args>
R TCallback<R(Args...)>::InvokeEmpty(TStorage&, Args...) {
  throw std::bad_function_call();
}

namespace detail {
struct TCallbackAccess {
  template <typename Signature>
  static void Disarm(TCallback<Signature>& ACallback) noexcept {
    ACallback.Disarm();
  }
};
}  // namespace detail

}  // namespace orvane
