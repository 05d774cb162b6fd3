// The red-black algorithms of the ordered trees, on untyped nodes: the classic
// header-node form (insert, rebalance, erase fix-up, in-order steps) and a
// structure check for tests.
#include "foundation/rbtree/sac_rbtree_base.h"

#include <utility>

namespace Vorn {

namespace {

using Node = SacRBTreeBase::TreeNodeBase;

// Needs a non-null right child. The root case is tested before the parent's links because the
// root's parent is the header, whose left and right hold the leftmost and rightmost nodes; writing
// a child there would lose an end of the tree. Callers pass the header's parent link as root, so
// the assignment moves the tree's root itself.
void RotateLeft(Node* x, Node*& root) {
    Node* y = x->right;
    x->right = y->left;
    if (y->left != nullptr) y->left->parent = x;
    y->parent = x->parent;
    if (x == root) {
        root = y;
    } else if (x == x->parent->left) {
        x->parent->left = y;
    } else {
        x->parent->right = y;
    }
    y->left = x;
    x->parent = y;
}

void RotateRight(Node* x, Node*& root) {
    Node* y = x->left;
    x->left = y->right;
    if (y->right != nullptr) y->right->parent = x;
    y->parent = x->parent;
    if (x == root) {
        root = y;
    } else if (x == x->parent->right) {
        x->parent->right = y;
    } else {
        x->parent->left = y;
    }
    y->right = x;
    x->parent = y;
}

Node* Minimum(Node* x) {
    while (x->left != nullptr) x = x->left;
    return x;
}

Node* Maximum(Node* x) {
    while (x->right != nullptr) x = x->right;
    return x;
}

// Missing children count as black leaves, so callers may pass null.
bool IsBlack(const Node* x) { return x == nullptr || x->color == SacRBTreeBase::kBlack; }

// Black height of the subtree, or -1 with `error` set when a rule breaks.
int CheckSubtree(const Node* node, uint32_t& count, const char*& error) {
    // An empty subtree has height 1, so a lone black node returns 2 and a lone red one returns 1.
    if (node == nullptr) return 1;
    ++count;
    if (node->left != nullptr && node->left->parent != node) error = "a left child's parent link is wrong";
    if (node->right != nullptr && node->right->parent != node) error = "a right child's parent link is wrong";
    if (node->color == SacRBTreeBase::kRed && (!IsBlack(node->left) || !IsBlack(node->right))) {
        error = "a red node has a red child";
    }
    const int left = CheckSubtree(node->left, count, error);
    const int right = CheckSubtree(node->right, count, error);
    if (left != right) error = "black heights differ";
    if (error != nullptr) return -1;
    return left + (node->color == SacRBTreeBase::kBlack ? 1 : 0);
}

}  // namespace

// Steps to the smallest node of the right subtree, or else climbs until it leaves a left subtree.
SacRBTreeBase::TreeNodeBase* SacRBTreeBase::Successor(TreeNodeBase* node) {
    if (node->parent == nullptr) return node;
    if (node->right != nullptr) return Minimum(node->right);
    TreeNodeBase* up = node->parent;
    // In a one-node tree the root equals the header's right link, so the loop takes one extra
    // step: node becomes the header and up the root, whose null right child ends the climb.
    while (node == up->right) {
        node = up;
        up = up->parent;
    }
    // Leaving the rightmost node lands on the header, except when the root
    // itself was the rightmost (then node is already the header).
    return node->right != up ? up : node;
}

SacRBTreeBase::TreeNodeBase* SacRBTreeBase::Predecessor(TreeNodeBase* node) {
    if (node->parent == nullptr) return node;
    // The root also satisfies parent->parent == node, because root and header point at each other;
    // the colour tells them apart. This relies on a red header and a black root. The null test
    // above must come first, as an empty tree's header has no parent to follow.
    if (node->color == kRed && node->parent->parent == node) return node->right;  // the header
    if (node->left != nullptr) return Maximum(node->left);
    TreeNodeBase* up = node->parent;
    while (node == up->left) {
        node = up;
        up = up->parent;
    }
    return up;
}

// Nodes still linked are neither visited nor freed, so calling this on a filled tree merely
// forgets them.
void SacRBTreeBase::Init() {
    m_header.color = kRed;
    m_header.left = &m_header;
    m_header.right = &m_header;
    m_header.parent = nullptr;
    m_count = 0;
}

// Compares no keys: the caller has found the position, and the chosen side of parent must be
// empty. The first node must come with parent = header and left = true, since that is the path
// that sets the root.
void SacRBTreeBase::InternalInsertBase(TreeNodeBase* node, TreeNodeBase* parent, bool left) {
    if (left) {
        parent->left = node;  // the leftmost too, when parent is the header
        if (parent == &m_header) {
            m_header.parent = node;
            m_header.right = node;
        } else if (parent == m_header.left) {
            m_header.left = node;
        }
    } else {
        parent->right = node;
        if (parent == m_header.right) m_header.right = node;
    }
    // The node's old links and colour are overwritten, so it may arrive with stale ones.
    node->parent = parent;
    node->left = nullptr;
    node->right = nullptr;
    node->color = kRed;
    InternalInsertRebalance(node);
    ++m_count;
}

void SacRBTreeBase::InternalInsertRebalance(TreeNodeBase* x) {
    TreeNodeBase*& root = m_header.parent;
    x->color = kRed;
    // The root test must come first: the root's parent is the header, which is red and would look
    // like a violation. Past it, a red parent cannot be the root, so a real grandparent exists.
    while (x != root && x->parent->color == kRed) {
        TreeNodeBase* grand = x->parent->parent;
        if (x->parent == grand->left) {
            TreeNodeBase* uncle = grand->right;
            // A red uncle needs no rotation: pushing the grandparent's black down to both children
            // keeps the black heights, but may leave two reds in a row two levels higher, where
            // the loop goes on.
            if (uncle != nullptr && uncle->color == kRed) {
                x->parent->color = kBlack;
                uncle->color = kBlack;
                grand->color = kRed;
                x = grand;
            } else {
                // An inner grandchild is first turned into an outer one, since the rotation at the
                // grandparent repairs just the outer shape.
                if (x == x->parent->right) {
                    x = x->parent;
                    RotateLeft(x, root);
                }
                x->parent->color = kBlack;
                x->parent->parent->color = kRed;
                RotateRight(x->parent->parent, root);
            }
        } else {
            TreeNodeBase* uncle = grand->left;
            if (uncle != nullptr && uncle->color == kRed) {
                x->parent->color = kBlack;
                uncle->color = kBlack;
                grand->color = kRed;
                x = grand;
            } else {
                // Example: after 10 and 20, inserting 15 makes it the left child of 20. Rotating
                // 20 right puts 15 between 10 and 20; then 15 turns black, 10 red, and rotating 10
                // left leaves 15 as root with red children 10 and 20.
                if (x == x->parent->left) {
                    x = x->parent;
                    RotateRight(x, root);
                }
                x->parent->color = kBlack;
                x->parent->parent->color = kRed;
                RotateLeft(x->parent->parent, root);
            }
        }
    }
    root->color = kBlack;
}

// Here y is the node leaving its position, x the child that moves up into it, possibly null, and
// xParent the parent of x, kept separately because a null x has no parent link.
SacRBTreeBase::TreeNodeBase* SacRBTreeBase::FixupDelete(TreeNodeBase* z, TreeNodeBase*& root,
                                                        TreeNodeBase*& leftmost, TreeNodeBase*& rightmost) {
    TreeNodeBase* y = z;
    TreeNodeBase* x = nullptr;
    TreeNodeBase* xParent = nullptr;
    if (y->left == nullptr) {
        x = y->right;
    } else if (y->right == nullptr) {
        x = y->left;
    } else {
        // The successor is a minimum and has no left child, so its right child is the sole one to
        // rehang.
        y = Minimum(y->right);
        x = y->right;
    }
    if (y != z) {
        // z has two children: its successor y takes its place and colour.
        z->left->parent = y;
        y->left = z->left;
        // When y is z's own right child it keeps its right subtree, and x stays below y.
        if (y != z->right) {
            xParent = y->parent;
            if (x != nullptr) x->parent = y->parent;
            y->parent->left = x;
            y->right = z->right;
            z->right->parent = y;
        } else {
            xParent = y;
        }
        if (root == z) {
            root = y;
        } else if (z->parent->left == z) {
            z->parent->left = y;
        } else {
            z->parent->right = y;
        }
        y->parent = z->parent;
        // After the swap z carries the colour that vanished from y's old position, which is what
        // the fix-up test below must look at.
        std::swap(y->color, z->color);
        y = z;
    } else {
        xParent = y->parent;
        if (x != nullptr) x->parent = y->parent;
        if (root == z) {
            root = x;
        } else if (z->parent->left == z) {
            z->parent->left = x;
        } else {
            z->parent->right = x;
        }
        // A node with two children is neither end, so the ends change only in this branch.
        // Removing the last node sets both ends to its parent, the header, which gives the empty
        // state of Init().
        if (leftmost == z) leftmost = z->right == nullptr ? z->parent : Minimum(x);
        if (rightmost == z) rightmost = z->left == nullptr ? z->parent : Maximum(x);
    }

    // Taking out a red node changes no black height. After a black one, paths through x are one
    // black short, and the loop moves that shortage up or settles it.
    if (y->color != kRed) {
        // When the last node goes, x and root are both null and the loop does not start.
        while (x != root && IsBlack(x)) {
            if (x == xParent->left) {
                TreeNodeBase* w = xParent->right;
                // A red sibling is rotated above the parent so that the new sibling is black, as
                // the cases below assume. The sibling is never null, because its side has more
                // black than x's.
                if (w->color == kRed) {
                    w->color = kBlack;
                    xParent->color = kRed;
                    RotateLeft(xParent, root);
                    w = xParent->right;
                }
                // Reddening the sibling evens out both sides, but leaves the whole subtree one
                // black short, so the parent becomes the new x.
                if (IsBlack(w->left) && IsBlack(w->right)) {
                    w->color = kRed;
                    x = xParent;
                    xParent = xParent->parent;
                } else {
                    // The last rotation needs a red child on the sibling's far side; a red near
                    // child is rotated there first.
                    if (IsBlack(w->right)) {
                        if (w->left != nullptr) w->left->color = kBlack;
                        w->color = kRed;
                        RotateRight(w, root);
                        w = xParent->right;
                    }
                    w->color = xParent->color;
                    xParent->color = kBlack;
                    if (w->right != nullptr) w->right->color = kBlack;
                    RotateLeft(xParent, root);
                    break;
                }
            } else {
                TreeNodeBase* w = xParent->left;
                if (w->color == kRed) {
                    w->color = kBlack;
                    xParent->color = kRed;
                    RotateRight(xParent, root);
                    w = xParent->left;
                }
                if (IsBlack(w->right) && IsBlack(w->left)) {
                    w->color = kRed;
                    x = xParent;
                    xParent = xParent->parent;
                } else {
                    if (IsBlack(w->left)) {
                        if (w->right != nullptr) w->right->color = kBlack;
                        w->color = kRed;
                        RotateLeft(w, root);
                        w = xParent->left;
                    }
                    w->color = xParent->color;
                    xParent->color = kBlack;
                    if (w->left != nullptr) w->left->color = kBlack;
                    RotateRight(xParent, root);
                    break;
                }
            }
        }
        // A red x absorbs the missing black by turning black.
        if (x != nullptr) x->color = kBlack;
    }
    // On both paths y is z by now, so the caller gets back the node it passed in, with its old
    // links still set.
    return y;
}

const char* SacRBTreeBase::CheckStructure() const {
    const TreeNodeBase* root = m_header.parent;
    if (m_header.color != kRed) return "the header is not red (tree not initialised)";
    if (root == nullptr) {
        if (m_header.left != &m_header || m_header.right != &m_header) return "an empty tree's ends are not the header";
        return m_count == 0 ? nullptr : "an empty tree has a count";
    }
    if (root->parent != &m_header) return "the root's parent is not the header";
    if (root->color != kBlack) return "the root is not black";
    uint32_t count = 0;
    const char* error = nullptr;
    CheckSubtree(root, count, error);
    if (error != nullptr) return error;
    // FixupDelete leaves the count alone, so an erase that forgot to decrement it shows up here.
    if (count != m_count) return "the count does not match the nodes";
    if (m_header.left != Minimum(const_cast<TreeNodeBase*>(root))) return "the leftmost is wrong";
    if (m_header.right != Maximum(const_cast<TreeNodeBase*>(root))) return "the rightmost is wrong";
    return nullptr;
}

}  // namespace Vorn
