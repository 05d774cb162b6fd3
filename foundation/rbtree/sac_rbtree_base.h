// The non-template core of the library's ordered trees: a red-black tree
// with a header node whose left is the leftmost node, right the rightmost
// node and parent the root; the header is the end position. No locks: the
// owner of a tree locks it.
#pragma once

#include <cstdint>

namespace Vorn {

class SacRBTreeBase {
public:
    enum Color : int32_t { kRed = 0, kBlack = 1 };

    struct TreeNodeBase {
        TreeNodeBase() = default;
        // Copies only the colour: links belong to the tree the node is in.
        TreeNodeBase(const TreeNodeBase& other) : color(other.color) {}
        TreeNodeBase& operator=(const TreeNodeBase&) = delete;

        TreeNodeBase* left = nullptr;
        TreeNodeBase* right = nullptr;
        TreeNodeBase* parent = nullptr;
        int32_t color = kBlack;
    };

    // In-order neighbours. A node without parent is returned unchanged; the
    // predecessor of the header is the rightmost node.
    static TreeNodeBase* Successor(TreeNodeBase* node);
    static TreeNodeBase* Predecessor(TreeNodeBase* node);

    // A black header with null links and no elements; Init() makes it usable.
    SacRBTreeBase() = default;
    SacRBTreeBase(const SacRBTreeBase&) = delete;
    SacRBTreeBase& operator=(const SacRBTreeBase&) = delete;

    // The empty tree: a red header whose left and right are itself.
    void Init();

    // Links node as the left (left = true) or right child of parent, updates
    // the leftmost, rightmost and root, rebalances and counts it.
    void InternalInsertBase(TreeNodeBase* node, TreeNodeBase* parent, bool left);
    void InternalInsertRebalance(TreeNodeBase* node);
    // Unlinks node (a node with two children trades places with its
    // successor) and restores the colour rules. Returns the node to free; the
    // caller frees it and decrements the count.
    static TreeNodeBase* FixupDelete(TreeNodeBase* node, TreeNodeBase*& root, TreeNodeBase*& leftmost,
                                     TreeNodeBase*& rightmost);

    TreeNodeBase* Root() const { return m_header.parent; }
    TreeNodeBase* Leftmost() const { return m_header.left; }
    TreeNodeBase* Rightmost() const { return m_header.right; }
    TreeNodeBase* Header() { return &m_header; }
    const TreeNodeBase* Header() const { return &m_header; }
    uint32_t Count() const { return m_count; }

    // Checks links, colours, equal black heights, the leftmost, rightmost and
    // the count; returns the first broken rule, or null when all hold. Walks
    // the whole tree: for tests and diagnostics.
    const char* CheckStructure() const;

protected:
    TreeNodeBase m_header;
    uint32_t m_count = 0;
};

}  // namespace Vorn
