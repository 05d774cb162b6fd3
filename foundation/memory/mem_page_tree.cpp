// The page reserve's index of free runs: an intrusive red-black tree whose
// nodes live inside the free pages themselves, so that freeing or splitting
// a run never allocates. A per-tree sentinel stands for every leaf. Equal
// keys go to the right, so they keep the order in which they were inserted.
#include "foundation/memory/mem_pages.h"

namespace Vorn {

MemPageRunTree::MemPageRunTree() { Clear(); }

void MemPageRunTree::Clear() {
    m_nil.left = m_nil.right = m_nil.parent = &m_nil;
    m_nil.key = m_nil.value = 0;
    m_nil.red = false;
    m_root = &m_nil;
    m_size = 0;
}

void MemPageRunTree::RotateLeft(MemPageRunNode* x) {
    MemPageRunNode* y = x->right;
    x->right = y->left;
    if (y->left != &m_nil) y->left->parent = x;
    y->parent = x->parent;
    if (x->parent == &m_nil) {
        m_root = y;
    } else if (x == x->parent->left) {
        x->parent->left = y;
    } else {
        x->parent->right = y;
    }
    y->left = x;
    x->parent = y;
}

void MemPageRunTree::RotateRight(MemPageRunNode* x) {
    MemPageRunNode* y = x->left;
    x->left = y->right;
    if (y->right != &m_nil) y->right->parent = x;
    y->parent = x->parent;
    if (x->parent == &m_nil) {
        m_root = y;
    } else if (x == x->parent->right) {
        x->parent->right = y;
    } else {
        x->parent->left = y;
    }
    y->right = x;
    x->parent = y;
}

void MemPageRunTree::Insert(MemPageRunNode* z) {
    MemPageRunNode* y = &m_nil;
    MemPageRunNode* x = m_root;
    while (x != &m_nil) {
        y = x;
        x = z->key < x->key ? x->left : x->right;
    }
    z->parent = y;
    if (y == &m_nil) {
        m_root = z;
    } else if (z->key < y->key) {
        y->left = z;
    } else {
        y->right = z;
    }
    z->left = z->right = &m_nil;
    z->red = true;
    while (z->parent->red) {
        MemPageRunNode* grand = z->parent->parent;
        if (z->parent == grand->left) {
            MemPageRunNode* uncle = grand->right;
            if (uncle->red) {
                z->parent->red = false;
                uncle->red = false;
                grand->red = true;
                z = grand;
            } else {
                if (z == z->parent->right) {
                    z = z->parent;
                    RotateLeft(z);
                }
                z->parent->red = false;
                z->parent->parent->red = true;
                RotateRight(z->parent->parent);
            }
        } else {
            MemPageRunNode* uncle = grand->left;
            if (uncle->red) {
                z->parent->red = false;
                uncle->red = false;
                grand->red = true;
                z = grand;
            } else {
                if (z == z->parent->left) {
                    z = z->parent;
                    RotateRight(z);
                }
                z->parent->red = false;
                z->parent->parent->red = true;
                RotateLeft(z->parent->parent);
            }
        }
    }
    m_root->red = false;
    ++m_size;
}

void MemPageRunTree::Transplant(MemPageRunNode* u, MemPageRunNode* v) {
    if (u->parent == &m_nil) {
        m_root = v;
    } else if (u == u->parent->left) {
        u->parent->left = v;
    } else {
        u->parent->right = v;
    }
    v->parent = u->parent;
}

MemPageRunNode* MemPageRunTree::Min(MemPageRunNode* x) const {
    while (x->left != &m_nil) x = x->left;
    return x;
}

MemPageRunNode* MemPageRunTree::Max(MemPageRunNode* x) const {
    while (x->right != &m_nil) x = x->right;
    return x;
}

void MemPageRunTree::Erase(MemPageRunNode* z) {
    MemPageRunNode* y = z;
    bool yWasRed = y->red;
    MemPageRunNode* x;
    if (z->left == &m_nil) {
        x = z->right;
        Transplant(z, z->right);
    } else if (z->right == &m_nil) {
        x = z->left;
        Transplant(z, z->left);
    } else {
        y = Min(z->right);
        yWasRed = y->red;
        x = y->right;
        if (y->parent == z) {
            x->parent = y;
        } else {
            Transplant(y, y->right);
            y->right = z->right;
            y->right->parent = y;
        }
        Transplant(z, y);
        y->left = z->left;
        y->left->parent = y;
        y->red = z->red;
    }
    if (!yWasRed) {
        while (x != m_root && !x->red) {
            if (x == x->parent->left) {
                MemPageRunNode* w = x->parent->right;
                if (w->red) {
                    w->red = false;
                    x->parent->red = true;
                    RotateLeft(x->parent);
                    w = x->parent->right;
                }
                if (!w->left->red && !w->right->red) {
                    w->red = true;
                    x = x->parent;
                } else {
                    if (!w->right->red) {
                        w->left->red = false;
                        w->red = true;
                        RotateRight(w);
                        w = x->parent->right;
                    }
                    w->red = x->parent->red;
                    x->parent->red = false;
                    w->right->red = false;
                    RotateLeft(x->parent);
                    x = m_root;
                }
            } else {
                MemPageRunNode* w = x->parent->left;
                if (w->red) {
                    w->red = false;
                    x->parent->red = true;
                    RotateRight(x->parent);
                    w = x->parent->left;
                }
                if (!w->right->red && !w->left->red) {
                    w->red = true;
                    x = x->parent;
                } else {
                    if (!w->left->red) {
                        w->right->red = false;
                        w->red = true;
                        RotateLeft(w);
                        w = x->parent->left;
                    }
                    w->red = x->parent->red;
                    x->parent->red = false;
                    w->left->red = false;
                    RotateRight(x->parent);
                    x = m_root;
                }
            }
        }
        x->red = false;
    }
    m_nil.parent = &m_nil;
    m_nil.red = false;
    --m_size;
}

MemPageRunNode* MemPageRunTree::LowerBound(uintptr_t key) const {
    MemPageRunNode* result = nullptr;
    MemPageRunNode* x = m_root;
    while (x != &m_nil) {
        if (x->key >= key) {
            result = x;
            x = x->left;
        } else {
            x = x->right;
        }
    }
    return result;
}

MemPageRunNode* MemPageRunTree::FloorNode(uintptr_t key) const {
    MemPageRunNode* result = nullptr;
    MemPageRunNode* x = m_root;
    while (x != &m_nil) {
        if (x->key <= key) {
            result = x;
            x = x->right;
        } else {
            x = x->left;
        }
    }
    return result;
}

MemPageRunNode* MemPageRunTree::Find(uintptr_t key) const {
    MemPageRunNode* node = LowerBound(key);
    return node != nullptr && node->key == key ? node : nullptr;
}

MemPageRunNode* MemPageRunTree::First() const { return Empty() ? nullptr : Min(m_root); }
MemPageRunNode* MemPageRunTree::Last() const { return Empty() ? nullptr : Max(m_root); }

MemPageRunNode* MemPageRunTree::Next(MemPageRunNode* n) const {
    if (n->right != &m_nil) return Min(n->right);
    MemPageRunNode* y = n->parent;
    while (y != &m_nil && n == y->right) {
        n = y;
        y = y->parent;
    }
    return Out(y);
}

MemPageRunNode* MemPageRunTree::Prev(MemPageRunNode* n) const {
    if (n->left != &m_nil) return Max(n->left);
    MemPageRunNode* y = n->parent;
    while (y != &m_nil && n == y->left) {
        n = y;
        y = y->parent;
    }
    return Out(y);
}

int32_t MemPageRunTree::BlackHeight(const MemPageRunNode* x, bool& ok) const {
    if (x == &m_nil) return 1;
    if (x->left != &m_nil && (x->left->parent != x || x->left->key > x->key)) ok = false;
    if (x->right != &m_nil && (x->right->parent != x || x->right->key < x->key)) ok = false;
    if (x->red && (x->left->red || x->right->red)) ok = false;
    const int32_t left = BlackHeight(x->left, ok);
    const int32_t right = BlackHeight(x->right, ok);
    if (left != right) ok = false;
    return left + (x->red ? 0 : 1);
}

bool MemPageRunTree::Validate() const {
    if (m_root->red) return false;
    bool ok = true;
    BlackHeight(m_root, ok);
    uint32_t count = 0;
    uintptr_t previous = 0;
    for (MemPageRunNode* n = First(); n != nullptr; n = Next(n)) {
        if (count > 0 && n->key < previous) ok = false;
        previous = n->key;
        ++count;
    }
    return ok && count == m_size;
}

}  // namespace Vorn
