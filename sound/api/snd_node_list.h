// The command side's doubly linked lists (listeners, volume lines, a type's
// object records): head, tail and count over nodes that carry pNext,
// pPrevious and pOwner. No lock: the command side owns them.
#pragma once

#include <cstdint>

namespace Vusk::Private {

template <class Node>
struct NodeList {
    Node* pHead = nullptr;
    Node* pTail = nullptr;
    uint32_t ulCount = 0;

    void Append(Node* node) {
        node->pOwner = this;
        node->pPrevious = pTail;
        node->pNext = nullptr;
        (pTail != nullptr ? pTail->pNext : pHead) = node;
        pTail = node;
        ++ulCount;
    }
    // A node of another list, or of none, is left alone.
    void Unlink(Node* node) {
        if (node->pOwner != this) return;
        (node->pPrevious != nullptr ? node->pPrevious->pNext : pHead) = node->pNext;
        (node->pNext != nullptr ? node->pNext->pPrevious : pTail) = node->pPrevious;
        --ulCount;
        node->pNext = node->pPrevious = nullptr;
        node->pOwner = nullptr;
    }
};

}  // namespace Vusk::Private
