// The page reserve's index of free runs: the shared red-black core over nodes
// that live inside the free pages themselves, so that freeing or splitting a
// run never allocates. Equal keys go to the right, so they keep the order in
// which they were inserted.
#include "foundation/memory/mem_pages.h"

namespace Vorn {

void MemPageRunTree::Insert(MemPageRunNode* node) {
    TreeNodeBase* parent = Header();
    TreeNodeBase* at = Root();
    bool left = true;
    while (at != nullptr) {
        parent = at;
        left = node->key < Run(at)->key;
        at = left ? at->left : at->right;
    }
    InternalInsertBase(node, parent, left);
}

void MemPageRunTree::Erase(MemPageRunNode* node) {
    FixupDelete(node, m_header.parent, m_header.left, m_header.right);
    --m_count;
}

MemPageRunNode* MemPageRunTree::LowerBound(uintptr_t key) const {
    TreeNodeBase* result = nullptr;
    TreeNodeBase* at = Root();
    while (at != nullptr) {
        if (Run(at)->key >= key) {
            result = at;
            at = at->left;
        } else {
            at = at->right;
        }
    }
    return Run(result);
}

MemPageRunNode* MemPageRunTree::FloorNode(uintptr_t key) const {
    TreeNodeBase* result = nullptr;
    TreeNodeBase* at = Root();
    while (at != nullptr) {
        if (Run(at)->key <= key) {
            result = at;
            at = at->right;
        } else {
            at = at->left;
        }
    }
    return Run(result);
}

MemPageRunNode* MemPageRunTree::Find(uintptr_t key) const {
    MemPageRunNode* node = LowerBound(key);
    return node != nullptr && node->key == key ? node : nullptr;
}

MemPageRunNode* MemPageRunTree::Next(MemPageRunNode* node) const {
    if (node == Rightmost()) return nullptr;
    return Run(Successor(node));
}

MemPageRunNode* MemPageRunTree::Prev(MemPageRunNode* node) const {
    if (node == Leftmost()) return nullptr;
    return Run(Predecessor(node));
}

bool MemPageRunTree::Validate() const {
    if (CheckStructure() != nullptr) return false;
    uint32_t count = 0;
    uintptr_t previous = 0;
    for (MemPageRunNode* n = First(); n != nullptr; n = Next(n)) {
        if (count > 0 && n->key < previous) return false;
        previous = n->key;
        ++count;
    }
    return count == Count();
}

}  // namespace Vorn
