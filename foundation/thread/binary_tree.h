// Intrusive helpers over nodes with `left`, `right` and `key` members: an
// unbalanced search tree (smaller keys to the left) and a singly linked
// stack chained through `left`. No locks and no allocation: owners lock.
#pragma once

namespace Vorn {

struct IsLessThanFunctor {
    template <class K>
    bool operator()(const K& a, const K& b) const {
        return a < b;
    }
};

struct IsGreaterThanFunctor {
    template <class K>
    bool operator()(const K& a, const K& b) const {
        return b < a;
    }
};

namespace BinaryTree {

template <class T>
class BinaryTreeStackRoot {
public:
    bool IsEmpty() const { return m_head == nullptr; }

    void PushFront(T* node) {
        node->left = m_head;
        m_head = node;
        if (m_tail == nullptr) m_tail = node;
    }

    void PushBack(T* node) {
        node->left = nullptr;
        if (m_tail != nullptr) {
            m_tail->left = node;
        } else {
            m_head = node;
        }
        m_tail = node;
    }

    // Null when empty.
    T* PopFront() {
        T* node = m_head;
        if (node == nullptr) return nullptr;
        m_head = node->left;
        if (m_head == nullptr) m_tail = nullptr;
        node->left = nullptr;
        return node;
    }

    void Clear() { m_head = m_tail = nullptr; }

private:
    T* m_head = nullptr;
    T* m_tail = nullptr;
};

template <class T, class Key, class Less = IsLessThanFunctor, class Greater = IsGreaterThanFunctor>
class BinaryTreeRoot {
public:
    bool IsEmpty() const { return m_root == nullptr; }
    T* Root() const { return m_root; }

    T* Find(const Key& key) const {
        T* node = m_root;
        while (node != nullptr) {
            if (Less()(key, node->key)) {
                node = node->left;
            } else if (Greater()(key, node->key)) {
                node = node->right;
            } else {
                return node;
            }
        }
        return nullptr;
    }

    // Descends left while the key is smaller than a node's, right otherwise.
    void Insert(T* node) {
        node->left = nullptr;
        node->right = nullptr;
        T** link = &m_root;
        while (*link != nullptr) link = Less()(node->key, (*link)->key) ? &(*link)->left : &(*link)->right;
        *link = node;
    }

    // Unlinks the node holding key and returns it (null when none). A node
    // with two children is replaced by the rightmost node of its left subtree.
    T* Remove(const Key& key) {
        T** link = &m_root;
        while (*link != nullptr) {
            T* node = *link;
            if (Less()(key, node->key)) {
                link = &node->left;
            } else if (Greater()(key, node->key)) {
                link = &node->right;
            } else {
                Unlink(link);
                return node;
            }
        }
        return nullptr;
    }

    // Unlinks and returns some node for which pred(node) holds, or null.
    template <class Pred>
    T* RemoveFirst(Pred pred) {
        T** link = FindLink(&m_root, pred);
        if (link == nullptr) return nullptr;
        T* node = *link;
        Unlink(link);
        return node;
    }

    // Visits every node (pre-order).
    template <class F>
    void ForEach(F f) const {
        Visit(m_root, f);
    }

    void Clear() { m_root = nullptr; }

private:
    template <class F>
    static void Visit(T* node, F& f) {
        if (node == nullptr) return;
        f(node);
        Visit(node->left, f);
        Visit(node->right, f);
    }

    template <class Pred>
    static T** FindLink(T** link, Pred& pred) {
        if (*link == nullptr) return nullptr;
        if (pred(*link)) return link;
        if (T** found = FindLink(&(*link)->left, pred)) return found;
        return FindLink(&(*link)->right, pred);
    }

    static void Unlink(T** link) {
        T* node = *link;
        if (node->left == nullptr) {
            *link = node->right;
        } else if (node->right == nullptr) {
            *link = node->left;
        } else {
            T** rightmost = &node->left;
            while ((*rightmost)->right != nullptr) rightmost = &(*rightmost)->right;
            T* replacement = *rightmost;
            *rightmost = replacement->left;
            replacement->left = node->left;
            replacement->right = node->right;
            *link = replacement;
        }
        node->left = nullptr;
        node->right = nullptr;
    }

    T* m_root = nullptr;
};

}  // namespace BinaryTree

}  // namespace Vorn
