// The queue is an intrusive list of nodes that posting threads append to by swapping the tail
// (one exchange, no lock, no retry loop), and that the owner takes from the head. The node last
// carried out stays as the head, so that the list is never empty and a post never touches what
// the owner frees. A post between its exchange and its link leaves the list cut for a few
// instructions; the owner waits there for it, since a later post may already have returned.
//
// Nodes come from blocks: each posting thread takes them in turn from a block of its own, and
// the block goes when every node it handed out was carried out. A node allocated per post and
// freed by the owner, memory of another thread's allocator arena, cost the owner half its time
// with 14 posting threads; blocks make that one allocation and one free per 64 posts. (Nodes
// padded to a cache line each measured no better, and took twice the memory.)
#include "orvane.dispatchqueue.hpp"

#include <bit>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <thread>

namespace orvane {

namespace {

using TNode = detail::TDispatchNode;

constexpr std::size_t kBlockNodes = 64;

struct TNodeBlock {
  // The nodes not yet given back, + 1 while a thread takes nodes from it. Starts with all of
  // them; a thread leaving the block gives back the ones it did not take.
  alignas(64) std::atomic<std::size_t> Refs{kBlockNodes + 1};
  void* Memory = nullptr;  // what the block was placed in
  TNode Nodes[kBlockNodes];
};

// Through the plain operator new, aligned by hand: the aligned form goes past a program's own
// replacement of operator new (and past the tests' failing allocations).
TNodeBlock* NewBlock() {
  void* const memory = ::operator new(sizeof(TNodeBlock) + alignof(TNodeBlock));
  const auto address = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t aligned = (address + alignof(TNodeBlock) - 1) & ~(alignof(TNodeBlock) - 1);
  auto* const block = ::new (reinterpret_cast<void*>(aligned)) TNodeBlock;
  block->Memory = memory;
  return block;
}

void ReleaseRefs(TNodeBlock* ABlock, std::size_t ACount) noexcept {
  // Acq_rel: whoever frees the block has seen every other thread's last use of its nodes.
  if (ABlock->Refs.fetch_sub(ACount, std::memory_order_acq_rel) == ACount) {
    void* const memory = ABlock->Memory;
    ABlock->~TNodeBlock();
    ::operator delete(memory);
  }
}

// The calling thread's block. Trivially destructible, so that they can still be read once the
// guard below is gone: a post from another thread_local's destructor then allocates a node alone.
thread_local TNodeBlock* tBlock = nullptr;
thread_local std::size_t tTaken = 0;
thread_local bool tThreadEnded = false;

void LeaveBlock() noexcept {
  if (tBlock)
    ReleaseRefs(std::exchange(tBlock, nullptr), kBlockNodes - tTaken + 1);
}

struct TBlockGuard {
  // Called on the first block, so that the guard is made (and its destructor registered).
  void Arm() noexcept { Armed = true; }
  bool Armed = false;
  ~TBlockGuard() {
    LeaveBlock();
    tThreadEnded = true;
  }
};
thread_local TBlockGuard tBlockGuard;

TNode* AllocateNode() {
  if (tThreadEnded)
    return new TNode;
  if (!tBlock || tTaken == kBlockNodes) {
    TNodeBlock* const fresh = NewBlock();  // nothing changed when this raises
    tBlockGuard.Arm();                     // the guard exists from the first block on
    LeaveBlock();
    tBlock = fresh;
    tTaken = 0;
  }
  TNode* const node = &tBlock->Nodes[tTaken++];
  node->Block = tBlock;
  return node;
}

// Gives the nodes a pass of the owner is done with back to their blocks, with one atomic
// subtraction per block and pass instead of one per node (the owner carrying out a backlog of 14
// threads took 4.9 ns a run instead of 7.9). It counts for the blocks of up to 16 threads at once;
// a block that comes to a way another one counts for gives that one back first.
class TNodeReleaser {
 public:
  TNodeReleaser() = default;
  TNodeReleaser(const TNodeReleaser&) = delete;
  TNodeReleaser& operator=(const TNodeReleaser&) = delete;
  ~TNodeReleaser() {
    for (std::uint32_t used = FUsed; used != 0; used &= used - 1)
      Flush(static_cast<std::size_t>(std::countr_zero(used)));
  }

  void Release(TNode* ANode) noexcept {
    auto* const block = static_cast<TNodeBlock*>(ANode->Block);
    if (!block) {
      delete ANode;
      return;
    }
    const std::size_t way = static_cast<std::size_t>(
        ((reinterpret_cast<std::uintptr_t>(block) >> 6) * 0x9E3779B97F4A7C15ull) >> 60);
    const std::uint32_t bit = 1u << way;
    if ((FUsed & bit) == 0) {
      FUsed |= bit;
      FBlocks[way] = block;
      FCounts[way] = 0;
    } else if (FBlocks[way] != block) {
      Flush(way);
      FBlocks[way] = block;
    }
    ++FCounts[way];
  }

 private:
  static constexpr std::size_t kWays = 16;

  void Flush(std::size_t AWay) noexcept {
    if (FCounts[AWay] != 0)
      ReleaseRefs(FBlocks[AWay], FCounts[AWay]);
    FCounts[AWay] = 0;
  }

  std::uint32_t FUsed = 0;  // the ways that may count for a block
  TNodeBlock* FBlocks[kWays];
  std::size_t FCounts[kWays];
};

void ReleaseNode(TNode* ANode) noexcept {
  if (ANode->Block)
    ReleaseRefs(static_cast<TNodeBlock*>(ANode->Block), 1);
  else
    delete ANode;
}

}  // namespace

// The right to process: taken by Process and its waiting forms, for the whole call.
class TDispatchQueue::TTurn {
 public:
  explicit TTurn(TDispatchQueue& AQueue) : FQueue(AQueue) {
    // Acquire: the previous owner's release hands over FHead and the nodes it left, also when
    // the owner thread changes between calls.
    if (FQueue.FProcessing.exchange(true, std::memory_order_acquire))
      throw std::logic_error(
          "TDispatchQueue: Process called while another Process of the same queue is going on "
          "(on another thread, or from inside one of its runs).");
  }
  ~TTurn() {
    // Release: pairs with the acquire above in the next owner.
    FQueue.FProcessing.store(false, std::memory_order_release);
  }
  TTurn(const TTurn&) = delete;
  TTurn& operator=(const TTurn&) = delete;

 private:
  TDispatchQueue& FQueue;
};

TDispatchQueue::TDispatchQueue(std::size_t ACapacity)
    : FTail(&FStub), FHead(&FStub), FCapacity(ACapacity) {}

TDispatchQueue::~TDispatchQueue() {
  // No other thread may use the queue now; acquire still pairs with the posts' release of Next,
  // so that a post made on another thread before the destruction is seen whole.
  TNode* const last = FTail.load(std::memory_order_acquire);
  while (FHead != last) {
    TNode* next;
    while ((next = FHead->Next.load(std::memory_order_acquire)) == nullptr)
      std::this_thread::yield();
    Free(FHead);
    FHead = next;
    delete std::exchange(next->Payload, nullptr);
  }
  Free(FHead);
}

TDispatchQueue::TNode* TDispatchQueue::Reserve() {
  // Relaxed: a flag with nothing to publish; a post that follows Close sees it by coherence.
  if (FClosed.load(std::memory_order_relaxed))
    return nullptr;
  if (FCapacity != 0) {
    // Relaxed: the count only counts; the node itself is published by the link below. A run is
    // uncounted only after the owner has taken it off the list, which happens after its link,
    // so the count never goes below the runs in the list.
    if (FCount.fetch_add(1, std::memory_order_relaxed) >= FCapacity) {
      FCount.fetch_sub(1, std::memory_order_relaxed);
      return nullptr;
    }
    try {
      return AllocateNode();
    } catch (...) {
      FCount.fetch_sub(1, std::memory_order_relaxed);
      throw;
    }
  }
  return AllocateNode();
}

void TDispatchQueue::Unreserve(TNode* ANode) noexcept {
  ReleaseNode(ANode);
  if (FCapacity != 0)
    FCount.fetch_sub(1, std::memory_order_relaxed);
}

void TDispatchQueue::Push(TNode* ANode) noexcept {
  // Seq_cst (acq_rel would do for the list: release hands the node's initialised Next to the
  // post that links after it, acquire takes the previous one's): it also orders this exchange
  // before the load of FAnnounced below, against the owner's store of FAnnounced and load of
  // FTail in Drain, so that either the owner's pass sees this node or this post announces it.
  // On x86 both are the same exchange instruction.
  TNode* const previous = FTail.exchange(ANode, std::memory_order_seq_cst);
  // Release: the owner's acquire load of Next then sees the node's fields.
  previous->Next.store(ANode, std::memory_order_release);
  // Seq_cst: see the exchange. The load first, so that posts between two passes of a busy owner
  // only read a line that nobody writes.
  if (!FAnnounced.load(std::memory_order_seq_cst) &&
      !FAnnounced.exchange(true, std::memory_order_seq_cst))
    Announce();
}

void TDispatchQueue::Announce() noexcept {
  // Seq_cst: against the owner's store of FWaiting and load of FAnnounced in WaitForPost; either
  // this sees the owner waiting or the owner sees the announcement and does not sleep.
  if (FWaiting.load(std::memory_order_seq_cst)) {
    // Taking the lock once puts this wake-up after the owner's check or after its sleep began.
    { std::lock_guard<std::mutex> lock(FWaitLock); }
    FWakeUp.notify_all();
  }
  // Acquire: pairs with SetNotifier's release, though the lock below orders the notifier too.
  if (FHasNotifier.load(std::memory_order_acquire)) {
    std::shared_ptr<const TNotifier> notifier;
    {
      std::lock_guard<std::mutex> lock(FNotifierLock);
      notifier = FNotifier;
    }
    // A notifier that raises would report a post that was kept as failed: noexcept ends the
    // program instead.
    if (notifier && *notifier)
      (*notifier)();
  }
}

void TDispatchQueue::SetNotifier(TNotifier ANotifier) {
  auto notifier = ANotifier ? std::make_shared<const TNotifier>(std::move(ANotifier))
                            : std::shared_ptr<const TNotifier>();
  const Boolean has = notifier != nullptr;
  {
    std::lock_guard<std::mutex> lock(FNotifierLock);
    FNotifier = notifier;
  }
  // Release: see Announce.
  FHasNotifier.store(has, std::memory_order_release);
  // Posts announced before there was a notifier to call: announce them now. Seq_cst, as a load
  // of FAnnounced anywhere else.
  if (has && FAnnounced.load(std::memory_order_seq_cst))
    Announce();
}

void TDispatchQueue::Close() noexcept {
  // Relaxed: see Reserve; the lock below orders it before a waiting owner's check.
  FClosed.store(true, std::memory_order_relaxed);
  { std::lock_guard<std::mutex> lock(FWaitLock); }
  FWakeUp.notify_all();
}

void TDispatchQueue::Free(TNode* ANode) noexcept {
  if (ANode != &FStub)
    ReleaseNode(ANode);
}

std::size_t TDispatchQueue::Drain() {
  // Seq_cst, store then load: see Push. Posts from here on announce themselves again, and the
  // pass ends at the last node whose post began before it: a run posted by a run waits.
  if (FAnnounced.load(std::memory_order_relaxed))
    FAnnounced.store(false, std::memory_order_seq_cst);
  TNode* const last = FTail.load(std::memory_order_seq_cst);
  std::size_t done = 0;
  TNodeReleaser released;  // gives the nodes back when the pass ends, also by an exception
  while (FHead != last) {
    TNode* next;
    // Acquire: pairs with the post's release of Next; the node's fields are then visible.
    while ((next = FHead->Next.load(std::memory_order_acquire)) == nullptr)
      std::this_thread::yield();  // a post between its exchange and its link
    // Nothing links to the old head any more (its Next is set), so it may go before the run.
    if (FHead != &FStub)
      released.Release(FHead);
    FHead = next;
    if (FCapacity != 0)
      FCount.fetch_sub(1, std::memory_order_relaxed);  // room for a post made by this very run
    // The payload goes after its run, also when the run raises.
    const std::unique_ptr<TAnyValue> payload(std::exchange(next->Payload, nullptr));
    TAnyValue* const data = payload ? payload.get() : NoneValue;
    ++done;
    try {
      if (next->Kind == TNode::TKind::Event)
        static_cast<TEventManager*>(next->Manager)->Run(TEventID{next->ID}, data);
      else
        static_cast<TActionManager*>(next->Manager)->Run(TActionID{next->ID}, data);
    } catch (...) {
      // The runs left were announced for this pass, which ends here: announce them again, so
      // that a program driven by the notifier comes back for them.
      if (FHead != last && !FAnnounced.exchange(true, std::memory_order_seq_cst))
        Announce();
      throw;
    }
  }
  return done;
}

std::size_t TDispatchQueue::Process() {
  TTurn turn(*this);
  return Drain();
}

Boolean TDispatchQueue::IsDrained() const noexcept {
  // Acquire is not needed for a comparison of addresses; seq_cst keeps it after the owner's
  // store of FWaiting, as the check in WaitForPost is.
  return FHead == FTail.load(std::memory_order_seq_cst);
}

Boolean TDispatchQueue::WaitForPost(TClock::time_point ADeadline) {
  std::unique_lock<std::mutex> lock(FWaitLock);
  // Seq_cst: see Announce.
  FWaiting.store(true, std::memory_order_seq_cst);
  const Boolean woken = FWakeUp.wait_until(lock, ADeadline, [this] {
    return FAnnounced.load(std::memory_order_seq_cst) || FClosed.load(std::memory_order_relaxed) ||
           !IsDrained();
  });
  FWaiting.store(false, std::memory_order_relaxed);
  return woken;
}

std::size_t TDispatchQueue::ProcessUntil(TClock::time_point ADeadline, Boolean AOnce) {
  TTurn turn(*this);
  std::size_t done = 0;
  for (;;) {
    done += Drain();
    if (AOnce && done != 0)
      return done;
    if (FClosed.load(std::memory_order_relaxed) && IsDrained())
      return done;
    if (TClock::now() >= ADeadline || !WaitForPost(ADeadline)) {
      // Time is up: what came in the meantime is still carried out by the once-only form.
      return AOnce ? done + Drain() : done;
    }
  }
}

}  // namespace orvane
