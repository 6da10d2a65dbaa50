// A hash index over the records of a flat dictionary that answers "the first
// record, in list order, with this key" without walking the list.
//
// The dictionaries only ever append records, so the records that share a key
// appear in the list in the order they were inserted. Each slot of the hash
// keeps those records as an intrusive chain (first to last); the first of the
// chain is the answer. Deleting a record unlinks it from its chain, and the
// next one with the same key becomes visible, as with a walk of the list.
//
// The slot array comes from the kernel's first memory family like every
// dictionary block and is grown by doubling; an allocation failure is not an
// error the API can report, so the index then marks itself broken and the
// dictionary falls back to walking its list until a rebuild succeeds.
#pragma once

#include <cstdint>

#include "platform/kernel/memory.h"

namespace vdicom::detail {

// Allocator of the slot arrays; a test replaces it to make growth fail.
using IndexAllocate = void *(*)(uint32_t count, uint32_t size);
inline IndexAllocate g_indexAllocate = kernel::MemAlloc1;

// Traits: using Key; static uint64_t Hash(Key); static bool Matches(const
// Node *, Key); static Key KeyOf(const Node *); static constexpr bool
// kHashIsKey, true when Hash is one-to-one (equal hashes, equal keys: the
// lookup then never touches a node). Node has Node *chainNext, *chainPrev,
// owned by the index while the node is in it.
template <class Node, class Traits>
class FirstMatchIndex {
public:
    using Key = typename Traits::Key;

    constexpr FirstMatchIndex() = default;

    bool broken() const { return m_broken; }

    // The first indexed node with the key, or null. Only valid when not broken.
    Node *Lookup(Key key) const {
        if (!m_slots) return nullptr;
        const uint64_t hash = Traits::Hash(key);
        for (uint32_t i = Home(hash);; i = (i + 1) & (m_capacity - 1)) {
            const Slot &slot = m_slots[i];
            if (!slot.first) return nullptr;
            if (slot.hash == hash && (Traits::kHashIsKey || Traits::Matches(slot.first, key))) return slot.first;
        }
    }

    // Adds a node that was just appended to the list. On allocation failure
    // the index drops its slots and reports broken.
    void Add(Node *node) {
        if (m_broken) return;
        if ((m_used + 1) * 2 > m_capacity && !Grow(m_capacity ? m_capacity * 2 : kInitialCapacity)) {
            Break();
            return;
        }
        Insert(node, Traits::Hash(Traits::KeyOf(node)));
    }

    // Removes a node before it is unlinked from the list.
    void Remove(Node *node) {
        if (m_broken || !m_slots) return;
        const uint64_t hash = Traits::Hash(Traits::KeyOf(node));
        uint32_t i = Home(hash);
        while (m_slots[i].first && !(m_slots[i].hash == hash && Traits::Matches(m_slots[i].first, Traits::KeyOf(node))))
            i = (i + 1) & (m_capacity - 1);
        Slot &slot = m_slots[i];
        if (!slot.first) return;
        if (node->chainPrev) node->chainPrev->chainNext = node->chainNext; else slot.first = node->chainNext;
        if (node->chainNext) node->chainNext->chainPrev = node->chainPrev; else slot.last = node->chainPrev;
        node->chainNext = node->chainPrev = nullptr;
        if (!slot.first) Erase(i);
    }

    // Makes room for count keys at once (Default fills thousands).
    void Reserve(uint32_t count) {
        if (m_broken) return;
        uint32_t capacity = m_capacity ? m_capacity : kInitialCapacity;
        while (capacity < count * 2) capacity *= 2;
        if (capacity > m_capacity && !Grow(capacity)) Break();
    }

    // Forgets every node and frees the slots; clears the broken mark.
    void Clear() {
        kernel::MemFree1(m_slots);
        m_slots = nullptr;
        m_capacity = m_used = 0;
        m_broken = false;
    }

    // Re-indexes every node of a list in order; first/next walk the list and
    // wanted selects the nodes the index holds. Leaves the index broken when
    // memory is short.
    template <class First, class Next, class Wanted>
    void Rebuild(First first, Next next, Wanted wanted) {
        Clear();
        for (Node *node = first(); node; node = next(node)) {
            if (!wanted(node)) continue;
            Add(node);
            if (m_broken) return;
        }
    }

private:
    struct Slot {
        uint64_t hash;
        Node *first;  // null: free slot
        Node *last;
    };

    static constexpr uint32_t kInitialCapacity = 64;

    uint32_t Home(uint64_t hash) const { return static_cast<uint32_t>(hash) & (m_capacity - 1); }

    void Break() {
        Clear();
        m_broken = true;
    }

    void Insert(Node *node, uint64_t hash) {
        const Key key = Traits::KeyOf(node);
        uint32_t i = Home(hash);
        for (;; i = (i + 1) & (m_capacity - 1)) {
            Slot &slot = m_slots[i];
            if (!slot.first) {
                slot = Slot{hash, node, node};
                node->chainNext = node->chainPrev = nullptr;
                ++m_used;
                return;
            }
            if (slot.hash == hash && Traits::Matches(slot.first, key)) {
                node->chainPrev = slot.last;
                node->chainNext = nullptr;
                slot.last->chainNext = node;
                slot.last = node;
                return;
            }
        }
    }

    bool Grow(uint32_t capacity) {
        if (capacity > (1u << 26)) return false;
        auto *slots = static_cast<Slot *>(g_indexAllocate(capacity, sizeof(Slot)));
        if (!slots) return false;
        for (uint32_t i = 0; i < capacity; ++i) slots[i] = Slot{0, nullptr, nullptr};
        Slot *old = m_slots;
        const uint32_t oldCapacity = m_capacity;
        m_slots = slots;
        m_capacity = capacity;
        for (uint32_t i = 0; i < oldCapacity; ++i) {
            if (!old[i].first) continue;
            uint32_t j = Home(old[i].hash);
            while (m_slots[j].first) j = (j + 1) & (m_capacity - 1);
            m_slots[j] = old[i];
        }
        kernel::MemFree1(old);
        return true;
    }

    // Frees slot i of a linear-probing table by shifting later members of its
    // probe run back, so that no lookup stops early at a hole.
    void Erase(uint32_t i) {
        const uint32_t mask = m_capacity - 1;
        uint32_t hole = i;
        for (uint32_t j = (i + 1) & mask; m_slots[j].first; j = (j + 1) & mask) {
            const uint32_t home = Home(m_slots[j].hash);
            // Slot j may move into the hole when its home does not lie in
            // the cyclic range (hole, j].
            const bool homeInRange = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (!homeInRange) {
                m_slots[hole] = m_slots[j];
                hole = j;
            }
        }
        m_slots[hole] = Slot{0, nullptr, nullptr};
        --m_used;
    }

    Slot *m_slots = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_used = 0;
    bool m_broken = false;
};

}  // namespace vdicom::detail
