/**
 * @file
 * TDispatchQueue: any thread posts runs of an event or action manager, the thread that owns the
 * managers carries them out.
 *
 * Order: one order for the whole queue, the order in which the posts took their place; the runs
 * one thread posts keep that thread's order. Process() carries out every run posted before it
 * was called, and none posted after (a run posted from inside a run waits for the next Process).
 *
 * Ownership: a post hands its payload (a std::unique_ptr<TAnyValue>) to the queue only when it
 * answers true; the queue destroys it right after its run, or unrun when the queue is destroyed.
 * A post without payload runs with NoneValue. The queue keeps the managers by address: each must
 * outlive the runs posted to it (process them, or destroy the queue, first).
 *
 * Errors: a post to a closed or full queue answers false and keeps nothing; a post that cannot
 * get memory raises std::bad_alloc and keeps nothing. A Process started while another one of the
 * same queue is going on (on another thread, or nested inside one of its runs) raises
 * std::logic_error. Whatever a run raises reaches the caller of Process unchanged; that run is
 * over (its payload destroyed) and the runs after it stay queued, in order, for the next Process.
 *
 * Threads: the Post, Close, IsClosed and SetNotifier members may be called from any number of
 * threads at once. Process and its waiting forms are called by one thread at a time, the owner
 * (which may change between calls). No lock is held while a run or the notifier executes.
 * Destroying the queue while another thread still calls it is the caller's error.
 *
 * Cost: a post is three atomic operations on memory the owner also touches, and one allocation
 * per 64 posts of a thread (a block of nodes of the thread's own, freed once all of its nodes
 * were carried out), beside its payload's. Posting threads never take turns on a lock.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "orvane.action.hpp"
#include "orvane.event.hpp"
#include "orvane.export.hpp"
#include "utils.any.hpp"
#include "utils.types.hpp"

namespace orvane {

namespace detail {

/// One posted run: a link of the queue's list, owned by the queue while it is in the list.
struct TDispatchNode {
  enum class TKind : unsigned char { Event, Action };

  std::atomic<TDispatchNode*> Next{nullptr};
  void* Manager = nullptr;
  TAnyValue* Payload = nullptr;  // owned; null for NoneValue
  void* Block = nullptr;         // the posting thread's block of nodes it was taken from
  LongWord ID = 0;
  TKind Kind = TKind::Event;
};

template <typename T>
inline constexpr bool IsUniquePtr = false;
template <typename T, typename D>
inline constexpr bool IsUniquePtr<std::unique_ptr<T, D>> = true;

// What a value posted by the convenience form is boxed as: a character string as AnsiString, so
// that a literal reads back as BoxCast<AnsiString>; anything else as its own type.
template <typename T>
using TBoxedType = std::conditional_t<std::is_convertible_v<T, const char*> &&
                                          !std::is_null_pointer_v<std::remove_cvref_t<T>>,
                                      AnsiString, std::decay_t<T>>;

}  // namespace detail

/// Carries runs of TEventManager and TActionManager from any thread to the one that processes
/// the queue. Not copyable, not movable: posting threads hold it by address.
class ORVANE_EXPORT TDispatchQueue {
 public:
  /// Called by a posting thread, after its post, when the queue had no announcement pending:
  /// the first post after a Process started. Also called on the processing thread when a run
  /// raised and runs are left. Calls may be spurious, never missing: each announcement is
  /// followed by runs only if someone calls Process. It must not raise (std::terminate).
  using TNotifier = std::function<void()>;

  /// A queue that holds at most ACapacity runs at once; 0 for no bound but memory.
  explicit TDispatchQueue(std::size_t ACapacity = 0);
  /// Destroys the payloads of the runs still queued, without running them.
  ~TDispatchQueue();

  TDispatchQueue(const TDispatchQueue&) = delete;
  TDispatchQueue& operator=(const TDispatchQueue&) = delete;

  /// Queues AManager.Run(AEventID, NoneValue). False (nothing kept) when closed or full.
  /// Raises std::bad_alloc, keeping nothing, when memory runs out.
  Boolean PostEvent(TEventManager& AManager, TEventID AEventID) {
    return PostNode(detail::TDispatchNode::TKind::Event, &AManager, AEventID, nullptr);
  }
  /// Queues AManager.Run(AEventID, payload). The payload is moved from only on true: when the
  /// post answers false or raises, the caller keeps it.
  template <typename TBox>
  Boolean PostEvent(TEventManager& AManager, TEventID AEventID, std::unique_ptr<TBox>&& APayload) {
    return PostOwned(detail::TDispatchNode::TKind::Event, &AManager, AEventID, APayload);
  }
  /// Boxes AValue as TAny<T> (a character string as TAny<AnsiString>) and queues the run with
  /// it; a callback reads it with BoxCast<T>. The box is made only when the queue has room.
  template <typename T>
  requires(!detail::IsUniquePtr<std::remove_cvref_t<T>>) Boolean
      PostEvent(TEventManager& AManager, TEventID AEventID, T&& AValue) {
    return PostValue(detail::TDispatchNode::TKind::Event, &AManager, AEventID,
                     std::forward<T>(AValue));
  }

  /// Queues AManager.Run(AActionID, NoneValue); as PostEvent.
  Boolean PostAction(TActionManager& AManager, TActionID AActionID) {
    return PostNode(detail::TDispatchNode::TKind::Action, &AManager, AActionID, nullptr);
  }
  /// Queues AManager.Run(AActionID, payload); as PostEvent.
  template <typename TBox>
  Boolean PostAction(TActionManager& AManager, TActionID AActionID,
                     std::unique_ptr<TBox>&& APayload) {
    return PostOwned(detail::TDispatchNode::TKind::Action, &AManager, AActionID, APayload);
  }
  /// Boxes AValue and queues AManager.Run(AActionID, box); as PostEvent.
  template <typename T>
  requires(!detail::IsUniquePtr<std::remove_cvref_t<T>>) Boolean
      PostAction(TActionManager& AManager, TActionID AActionID, T&& AValue) {
    return PostValue(detail::TDispatchNode::TKind::Action, &AManager, AActionID,
                     std::forward<T>(AValue));
  }

  /// Carries out, in order, every run posted before the call, destroying each payload after
  /// its run; answers how many runs it carried out. Waits for nothing but a post that is half
  /// way in (a few instructions of another thread). Raises std::logic_error when another
  /// Process of this queue is going on; a run's exception passes through (see the file).
  std::size_t Process();

  /// Processes runs as they come until ADuration has passed, sleeping while there are none;
  /// answers how many it carried out. Returns early once the queue is closed and empty.
  template <typename Rep, typename Period>
  std::size_t ProcessFor(const std::chrono::duration<Rep, Period>& ADuration) {
    return ProcessUntil(Deadline(ADuration), false);
  }

  /// Waits up to ATimeout for a run to be queued (not at all when one is), then processes as
  /// Process does; answers how many runs it carried out, 0 when the time ran out or the queue
  /// is closed and empty.
  template <typename Rep, typename Period>
  std::size_t WaitAndProcess(const std::chrono::duration<Rep, Period>& ATimeout) {
    return ProcessUntil(Deadline(ATimeout), true);
  }

  /// Refuses every later post (they answer false); what was posted before is still processed.
  /// Wakes a thread that waits in ProcessFor or WaitAndProcess. Any thread, any number of times.
  void Close() noexcept;
  /// Whether Close was called.
  [[nodiscard]] Boolean IsClosed() const noexcept {
    // Relaxed: a flag with nothing to publish; a call that follows Close sees it by coherence.
    return FClosed.load(std::memory_order_relaxed);
  }
  /// The bound given at construction; 0 for none.
  [[nodiscard]] std::size_t Capacity() const noexcept { return FCapacity; }

  /// Replaces the notifier (an empty one: none). When runs may be waiting unannounced, it calls
  /// the new notifier once, on this thread. A posting thread that took the old notifier just
  /// before may still call it once after this returns.
  void SetNotifier(TNotifier ANotifier);

 private:
  using TNode = detail::TDispatchNode;
  using TClock = std::chrono::steady_clock;

  template <typename Rep, typename Period>
  static TClock::time_point Deadline(const std::chrono::duration<Rep, Period>& ADuration) {
    const auto now = TClock::now();
    if (ADuration <= ADuration.zero())
      return now;
    // A duration past the clock's range waits for ever rather than overflowing.
    if (std::chrono::duration<double>(ADuration) >=
        std::chrono::duration<double>(TClock::time_point::max() - now))
      return TClock::time_point::max();
    return now + std::chrono::ceil<TClock::duration>(ADuration);
  }

  template <typename TBox>
  Boolean PostOwned(TNode::TKind AKind, void* AManager, LongWord AID,
                    std::unique_ptr<TBox>& APayload) {
    static_assert(std::is_base_of_v<TAnyValue, TBox>,
                  "TDispatchQueue: a payload is a std::unique_ptr to a TAnyValue or a class "
                  "derived from it; pass a plain value to have it boxed");
    TNode* node = Reserve();
    if (!node)
      return false;
    Fill(*node, AKind, AManager, AID, APayload.release());
    Push(node);
    return true;
  }

  template <typename T>
  Boolean PostValue(TNode::TKind AKind, void* AManager, LongWord AID, T&& AValue) {
    using TValue = detail::TBoxedType<T>;
    static_assert(!std::is_base_of_v<TAnyValue, std::remove_pointer_t<TValue>>,
                  "TDispatchQueue: a box is posted as std::unique_ptr<TAnyValue> (ownership "
                  "passes to the queue), not by value or raw pointer");
    TNode* node = Reserve();
    if (!node)
      return false;
    TAnyValue* box;
    try {
      box = new TAny<TValue>(TValue(std::forward<T>(AValue)));
    } catch (...) {
      Unreserve(node);
      throw;
    }
    Fill(*node, AKind, AManager, AID, box);
    Push(node);
    return true;
  }

  Boolean PostNode(TNode::TKind AKind, void* AManager, LongWord AID, TAnyValue* APayload) {
    TNode* node = Reserve();
    if (!node)
      return false;
    Fill(*node, AKind, AManager, AID, APayload);
    Push(node);
    return true;
  }

  static void Fill(TNode& ANode, TNode::TKind AKind, void* AManager, LongWord AID,
                   TAnyValue* APayload) noexcept {
    ANode.Kind = AKind;
    ANode.Manager = AManager;
    ANode.ID = AID;
    ANode.Payload = APayload;
  }

  // A node with room counted for it; null when the queue is closed or full. Raises
  // std::bad_alloc with nothing counted.
  TNode* Reserve();
  // Gives back a node of Reserve that was not pushed.
  void Unreserve(TNode* ANode) noexcept;
  // Appends the node to the list and announces the post when it is the first unannounced one.
  void Push(TNode* ANode) noexcept;
  // Makes the announcement: wakes a waiting owner, calls the notifier.
  void Announce() noexcept;
  // The processing: one pass over what is queued when it starts, the caller holding the turn.
  std::size_t Drain();
  std::size_t ProcessUntil(TClock::time_point ADeadline, Boolean AOnce);
  // Sleeps until a post is announced, the queue is closed, or ADeadline; true unless timed out.
  Boolean WaitForPost(TClock::time_point ADeadline);
  Boolean IsDrained() const noexcept;
  void Free(TNode* ANode) noexcept;

  class TTurn;

  // Each group on a cache line of its own: what every post writes, what the owner writes, and
  // what posts only read, so that posting threads and the owner do not evict each other's lines
  // more than the list itself needs.
  alignas(64) std::atomic<TNode*> FTail;
  alignas(64) TNode* FHead;  // the node last carried out (or the stub): the owner's only
  TNode FStub;
  std::atomic<Boolean> FProcessing{false};
  alignas(64) std::atomic<Boolean> FAnnounced{false};  // a post was announced since the owner
                                                       // last started a pass
  std::atomic<Boolean> FWaiting{false};                // the owner sleeps in WaitForPost
  std::atomic<Boolean> FHasNotifier{false};
  alignas(64) std::atomic<std::size_t> FCount{0};  // runs queued; kept only when bounded
  alignas(64) const std::size_t FCapacity;
  std::atomic<Boolean> FClosed{false};
  std::mutex FWaitLock;  // only around the owner's sleep and its wake-up, never a run
  std::condition_variable FWakeUp;
  std::mutex FNotifierLock;  // only while the notifier is copied or replaced, never called
  std::shared_ptr<const TNotifier> FNotifier;
};

}  // namespace orvane
