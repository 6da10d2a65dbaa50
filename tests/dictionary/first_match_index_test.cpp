// The hash index behind Find, driven directly with a hash that clusters
// keys into long probe runs (which wrap around the table), checked against
// a plain list walk after every change.
#include <gtest/gtest.h>

#include <list>
#include <random>

#include "dictionary/first_match_index.h"

namespace {

struct Node {
    uint32_t key;
    Node *chainNext = nullptr;
    Node *chainPrev = nullptr;
};

struct ClusteredTraits {
    using Key = uint32_t;
    static constexpr bool kHashIsKey = false;
    // Few homes, all near the end of the table: long runs that wrap.
    static uint64_t Hash(uint32_t key) { return 0xFFFFFFF0u + key % 5; }
    static bool Matches(const Node *node, uint32_t key) { return node->key == key; }
    static uint32_t KeyOf(const Node *node) { return node->key; }
};

using Index = vdicom::detail::FirstMatchIndex<Node, ClusteredTraits>;

Node *Walk(std::list<Node> &nodes, uint32_t key) {
    for (Node &n : nodes)
        if (n.key == key) return &n;
    return nullptr;
}

TEST(FirstMatchIndex, AgreesWithAWalkUnderAddAndRemove) {
    Index index;
    std::list<Node> nodes;  // list order = insertion order, as in a dictionary
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
        if (nodes.empty() || random() % 100 < 55) {
            nodes.push_back(Node{static_cast<uint32_t>(random() % 150)});
            index.Add(&nodes.back());
        } else {
            auto it = nodes.begin();
            std::advance(it, random() % nodes.size());
            index.Remove(&*it);
            nodes.erase(it);
        }
        ASSERT_FALSE(index.broken());
        for (uint32_t key = 0; key < 150; key += 7) ASSERT_EQ(index.Lookup(key), Walk(nodes, key)) << step;
    }
    for (uint32_t key = 0; key < 150; ++key) ASSERT_EQ(index.Lookup(key), Walk(nodes, key));
    index.Clear();
    EXPECT_EQ(index.Lookup(nodes.front().key), nullptr);
}

void *Fail(uint32_t, uint32_t) { return nullptr; }

TEST(FirstMatchIndex, BreaksOnShortMemoryAndRebuilds) {
    Index index;
    std::list<Node> nodes;
    for (uint32_t i = 0; i < 40; ++i) {
        nodes.push_back(Node{i % 10});
        index.Add(&nodes.back());
    }
    vdicom::detail::g_indexAllocate = Fail;
    for (uint32_t i = 0; i < 40; ++i) {  // the next growth fails
        nodes.push_back(Node{100 + i});
        index.Add(&nodes.back());
    }
    EXPECT_TRUE(index.broken());
    EXPECT_EQ(index.Lookup(3), nullptr);  // dropped, not stale
    vdicom::detail::g_indexAllocate = vdicom::kernel::MemAlloc1;

    auto it = nodes.begin();
    index.Rebuild([&] { it = nodes.begin(); return &*it; },
                  [&](Node *) { return ++it == nodes.end() ? nullptr : &*it; }, [](Node *) { return true; });
    EXPECT_FALSE(index.broken());
    for (uint32_t key : {3u, 9u, 100u, 139u}) EXPECT_EQ(index.Lookup(key), Walk(nodes, key));
    index.Clear();
}

}  // namespace
