// The library's ordered tree and its maps, on the red-black core. Nodes come
// one by one from the container interface; when it yields no memory an
// insertion reports failure (end, false) and the tree is unchanged. No locks:
// the owner of a tree locks it.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <utility>

#include "foundation/container/container_interface.h"
#include "foundation/rbtree/sac_rbtree_base.h"

namespace Vorn {

template <class T1, class T2>
struct SacPair {
    T1 first;
    T2 second;
};

template <class Value>
struct SacIdentity {
    const Value& operator()(const Value& v) const { return v; }
};

template <class Pair>
struct SacSelect1st {
    const auto& operator()(const Pair& p) const { return p.first; }
};

template <class Value, class Key, class Interface = VornDefaultContainerInterface, class Tag = TagMarker,
          class Compare = std::less<Key>, class KeyOf = SacIdentity<Value>>
class SacRBTree : public SacRBTreeBase {
    struct Node : TreeNodeBase {
        template <class... Args>
        explicit Node(Args&&... args) : value(std::forward<Args>(args)...) {}
        Value value;
    };

public:
    class iterator {
    public:
        iterator() = default;
        explicit iterator(TreeNodeBase* node) : m_node(node) {}
        Value& operator*() const { return static_cast<Node*>(m_node)->value; }
        Value* operator->() const { return &static_cast<Node*>(m_node)->value; }
        iterator& operator++() {
            m_node = Successor(m_node);
            return *this;
        }
        iterator& operator--() {
            m_node = Predecessor(m_node);
            return *this;
        }
        bool operator==(const iterator& other) const { return m_node == other.m_node; }
        bool operator!=(const iterator& other) const { return m_node != other.m_node; }
        TreeNodeBase* GetNode() const { return m_node; }

    private:
        TreeNodeBase* m_node = nullptr;
    };

    SacRBTree() { Init(); }
    SacRBTree(const SacRBTree&) = delete;
    SacRBTree& operator=(const SacRBTree&) = delete;
    ~SacRBTree() { Clear(); }

    iterator begin() { return iterator(Leftmost()); }
    iterator end() { return iterator(Header()); }
    uint32_t Size() const { return Count(); }
    bool Empty() const { return Count() == 0; }

    // First element whose key is not less than key.
    iterator LowerBound(const Key& key) {
        TreeNodeBase* y = Header();
        TreeNodeBase* x = Root();
        while (x != nullptr) {
            if (!m_compare(KeyOfNode(x), key)) {
                y = x;
                x = x->left;
            } else {
                x = x->right;
            }
        }
        return iterator(y);
    }

    iterator Find(const Key& key) {
        iterator it = LowerBound(key);
        return it == end() || m_compare(key, KeyOfNode(it.GetNode())) ? end() : it;
    }

    // (the new element, true); (the element with that key, false); or
    // (end, false) when no memory could be had for the node.
    SacPair<iterator, bool> InsertUnique(const Value& value) {
        const Key& key = m_keyOf(value);
        TreeNodeBase* y = Header();
        TreeNodeBase* x = Root();
        bool less = true;
        while (x != nullptr) {
            y = x;
            less = m_compare(key, KeyOfNode(x));
            x = less ? x->left : x->right;
        }
        iterator j(y);
        if (less) {
            if (j == begin()) return Inserted(InternalInsert(x, y, value));
            --j;
        }
        if (m_compare(KeyOfNode(j.GetNode()), key)) return Inserted(InternalInsert(x, y, value));
        return {j, false};
    }

    // Equal keys go after the ones already there; end when no memory.
    iterator InsertEqual(const Value& value) {
        TreeNodeBase* y = Header();
        TreeNodeBase* x = Root();
        while (x != nullptr) {
            y = x;
            x = m_compare(m_keyOf(value), KeyOfNode(x)) ? x->left : x->right;
        }
        return InternalInsert(x, y, value);
    }

    // Removes every element with the key; returns the position after them.
    iterator Erase(const Key& key) {
        iterator it = Find(key);
        while (it != end() && !m_compare(key, KeyOfNode(it.GetNode()))) it = Erase(it);
        return it;
    }

    iterator Erase(iterator position) {
        iterator next = position;
        ++next;
        TreeNodeBase* node = FixupDelete(position.GetNode(), m_header.parent, m_header.left, m_header.right);
        DestroyNode(static_cast<Node*>(node));
        --m_count;
        return next;
    }

    void Clear() {
        InternalClear(static_cast<Node*>(Root()));
        Init();
    }

    // True when the elements are in key order (and equal keys allowed only
    // when `unique` is false). Walks the tree: for tests.
    bool CheckOrder(bool unique) {
        for (iterator it = begin(), next = begin(); it != end(); it = next) {
            ++next;
            if (next == end()) break;
            const Key& a = KeyOfNode(it.GetNode());
            const Key& b = KeyOfNode(next.GetNode());
            if (m_compare(b, a) || (unique && !m_compare(a, b))) return false;
        }
        return true;
    }

protected:
    const Key& KeyOfNode(TreeNodeBase* node) const { return m_keyOf(static_cast<Node*>(node)->value); }

    iterator InternalInsert(TreeNodeBase* x, TreeNodeBase* y, const Value& value) {
        const bool left = y == Header() || x != nullptr || m_compare(m_keyOf(value), KeyOfNode(y));
        void* memory = m_interface.Allocate(static_cast<uint32_t>(sizeof(Node)), alignof(Node));
        if (memory == nullptr) return end();
        Node* node = new (memory) Node(value);
        InternalInsertBase(node, y, left);
        return iterator(node);
    }

    // Frees a subtree: the right side recursively, then down the left side.
    void InternalClear(Node* node) {
        while (node != nullptr) {
            InternalClear(static_cast<Node*>(node->right));
            Node* left = static_cast<Node*>(node->left);
            DestroyNode(node);
            node = left;
        }
    }

    void DestroyNode(Node* node) {
        node->~Node();
        m_interface.Free(node);
    }

    SacPair<iterator, bool> Inserted(iterator it) { return {it, it != end()}; }

    Interface m_interface;
    Compare m_compare;
    KeyOf m_keyOf;
};

// Unique keys with a mapped value.
template <class Key, class T, class Compare = std::less<Key>, class Interface = VornDefaultContainerInterface>
class SacMap : public SacRBTree<SacPair<const Key, T>, Key, Interface, CMapTAG, Compare,
                                SacSelect1st<SacPair<const Key, T>>> {
public:
    using value_type = SacPair<const Key, T>;

    auto Insert(const Key& key, const T& value) { return this->InsertUnique(value_type{key, value}); }
};

// Equal keys allowed; Erase(key) removes them all.
template <class Key, class T, class Compare = std::less<Key>, class Interface = VornDefaultContainerInterface>
class SacMultiMap : public SacRBTree<SacPair<const Key, T>, Key, Interface, CMapTAG, Compare,
                                     SacSelect1st<SacPair<const Key, T>>> {
public:
    using value_type = SacPair<const Key, T>;

    auto Insert(const Key& key, const T& value) { return this->InsertEqual(value_type{key, value}); }
};

}  // namespace Vorn
