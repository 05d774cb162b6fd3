// The command queue between the threads that push commands and the sound
// command thread: a first-in, first-out linked list with a dummy node, nodes
// from a pool of its own. Any number of threads may Push at once; one thread
// at a time may Pop (the command thread, or the owner once that has ended).
//
// A producer claims its place with one atomic exchange of the tail and then
// links the previous tail to its node with a release store; the consumer
// reads each link with acquire. Nothing is compared and retried, so there is
// no count to keep against a recycled node, and a producer touches only the
// node it exchanged out, which the consumer cannot pass (and free) before
// the producer has linked it. Values are popped in the order of the
// exchanges; a producer stopped between its exchange and its link holds the
// values behind it back until it links.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "sound/commands/snd_pool.h"

namespace Vusk::Private {

template <class T>
class VuskNonBlockingQueue {
public:
    struct QueueNode {
        T value;
        std::atomic<QueueNode*> next;
    };
    using NodePool = VuskPool<QueueNode>;

    static constexpr uint32_t kNodeCount = 1536;

    // The node pool (count, limit, growth) and the dummy node. Without a
    // dummy node (no memory) every Push fails and Pop finds nothing.
    explicit VuskNonBlockingQueue(uint32_t nodeCount = kNodeCount, uint32_t nodeLimit = 0xFFFFFFFFu,
                                  float growth = 0.33f)
        : m_NodePool(nullptr, nodeCount, nodeLimit, growth) {
        QueueNode* dummy = MakeNode(T{});
        m_Head = dummy;
        m_Tail.store(dummy, std::memory_order_relaxed);
        m_HasDummy = dummy != nullptr;
    }
    // Values still queued are dropped (their owner pops them first).
    ~VuskNonBlockingQueue() {
        T ignored;
        while (Pop(ignored)) {
        }
        if (m_Head != nullptr) m_NodePool.Free(m_Head);
    }
    VuskNonBlockingQueue(const VuskNonBlockingQueue&) = delete;
    VuskNonBlockingQueue& operator=(const VuskNonBlockingQueue&) = delete;

    // False, and nothing queued, when the node pool gives no node.
    [[nodiscard]] bool Push(const T& value) {
        if (!m_HasDummy) return false;
        QueueNode* node = MakeNode(value);
        if (node == nullptr) return false;
        QueueNode* previous = m_Tail.exchange(node, std::memory_order_acq_rel);
        previous->next.store(node, std::memory_order_release);
        return true;
    }

    // True with the oldest value in `out`; false, `out` untouched, when the
    // queue is empty.
    bool Pop(T& out) {
        if (m_Head == nullptr) return false;
        QueueNode* head = m_Head;
        QueueNode* next = head->next.load(std::memory_order_acquire);
        if (next == nullptr) return false;
        out = next->value;
        m_Head = next;
        head->~QueueNode();
        m_NodePool.Free(head);
        return true;
    }

    const NodePool& GetNodePool() const { return m_NodePool; }

private:
    QueueNode* MakeNode(const T& value) {
        QueueNode* node = m_NodePool.Allocate();
        if (node == nullptr) return nullptr;
        return new (node) QueueNode{value, {nullptr}};
    }

    NodePool m_NodePool;
    bool m_HasDummy = false;  // set once, before any other thread sees the queue
    // Only the consumer reads and moves the head.
    QueueNode* m_Head = nullptr;
    std::atomic<QueueNode*> m_Tail{nullptr};
};

}  // namespace Vusk::Private
