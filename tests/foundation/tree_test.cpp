// The tree container: insert positions, depth-first walks, deletion and the
// consistency check.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/kernel/memory.h"
#include "vdicom/frame.h"

namespace {

// Builds small trees through Insert and compares links, walks and counts with results worked out
// by hand, or with a separate model for a long random run. The link is the record's first member,
// and the tests cast between link and record pointers, so it has to stay at offset zero. Insert
// returns the pointer that later calls take as neighbour or starting node. Verify returns null for
// a consistent tree and otherwise the link at fault. The fixture gives each test a new tree, and
// tests that need one per case create it locally.
struct Node {
    _DICOMLINK link;
    int id;
};

class TreeTest : public ::testing::Test {
protected:
    // Insert is given the size of the whole record, so there is room for the id behind the link. A
    // refused insert comes back as null and no id is written.
    Node *Add(_DICOMLINK *neighbour, unsigned short position, int id) {
        auto *n = reinterpret_cast<Node *>(tree.Insert(neighbour, sizeof(Node), position));
        if (n) n->id = id;
        return n;
    }
    // Null becomes -1, which no node here uses as its id, so a missing node can be compared as a
    // plain number.
    static int Id(_DICOMLINK *p) { return p ? reinterpret_cast<Node *>(p)->id : -1; }
    std::vector<int> Children(_DICOMLINK *parent) {
        std::vector<int> ids;
        for (_DICOMLINK *p = parent ? parent->pFirstChild : tree.GetFirst(nullptr, 0); p; p = p->pNext)
            ids.push_back(Id(p));
        return ids;
    }
    VDicomTree tree;
};

// With no nodes yet, all six positions are accepted without a neighbour, even after and before,
// which a tree that has nodes refuses.
TEST_F(TreeTest, EveryPositionIntoAnEmptyTreeMakesTheOnlyNode) {
    for (unsigned short position = 0; position <= 5; ++position) {
        VDicomTree t;
        _DICOMLINK *n = t.Insert(nullptr, sizeof(Node), position);
        ASSERT_NE(n, nullptr) << position;
        EXPECT_EQ(t.GetFirst(nullptr, 1), n);
        EXPECT_EQ(t.GetLast(nullptr, 1), n);
        EXPECT_EQ(t.Verify(), nullptr);
    }
}

// Top level 1 2 3; node 2 has children 20 21. Each row inserts 99 relative
// to a neighbour and states where it must end up.
struct PositionCase {
    int neighbour;  // 0: none
    unsigned short position;
    int expectedParent;  // 0: top level
    std::vector<int> expectedSiblings;
};

// For the two child positions the neighbour is the parent; for the other four it is a sibling. So
// 99 after 20 gives 20 99 21 under node 2. Without a neighbour, both child and sibling positions
// work on the top level.
TEST_F(TreeTest, InsertPositionsWithAndWithoutNeighbour) {
    const PositionCase cases[] = {
        {2, DICOM_INSERT_FIRST_CHILD, 2, {99, 20, 21}},
        {2, DICOM_INSERT_LAST_CHILD, 2, {20, 21, 99}},
        {21, DICOM_INSERT_FIRST_SIBLING, 2, {99, 20, 21}},
        {20, DICOM_INSERT_LAST_SIBLING, 2, {20, 21, 99}},
        {20, DICOM_INSERT_AFTER, 2, {20, 99, 21}},
        {21, DICOM_INSERT_BEFORE, 2, {20, 99, 21}},
        {3, DICOM_INSERT_FIRST_SIBLING, 0, {99, 1, 2, 3}},
        {1, DICOM_INSERT_LAST_SIBLING, 0, {1, 2, 3, 99}},
        {3, DICOM_INSERT_AFTER, 0, {1, 2, 3, 99}},
        {1, DICOM_INSERT_BEFORE, 0, {99, 1, 2, 3}},
        {0, DICOM_INSERT_FIRST_CHILD, 0, {99, 1, 2, 3}},
        {0, DICOM_INSERT_LAST_CHILD, 0, {1, 2, 3, 99}},
        {0, DICOM_INSERT_FIRST_SIBLING, 0, {99, 1, 2, 3}},
        {0, DICOM_INSERT_LAST_SIBLING, 0, {1, 2, 3, 99}},
    };
    for (const PositionCase &c : cases) {
        // A new tree for each row keeps one row's 99 out of the next row's sibling list.
        VDicomTree t;
        auto add = [&t](_DICOMLINK *nb, unsigned short pos, int id) {
            auto *n = reinterpret_cast<Node *>(t.Insert(nb, sizeof(Node), pos));
            n->id = id;
            return n;
        };
        Node *n1 = add(nullptr, DICOM_INSERT_LAST_CHILD, 1);
        Node *n2 = add(nullptr, DICOM_INSERT_LAST_CHILD, 2);
        Node *n3 = add(nullptr, DICOM_INSERT_LAST_CHILD, 3);
        Node *n20 = add(&n2->link, DICOM_INSERT_LAST_CHILD, 20);
        Node *n21 = add(&n2->link, DICOM_INSERT_LAST_CHILD, 21);
        // Ids 1 to 3 serve as indexes here, and slot 0 stands for no node. Nodes 20 and 21 don't
        // fit this scheme and are picked by name below.
        Node *byId[] = {nullptr, n1, n2, n3};
        _DICOMLINK *nb = nullptr;
        if (c.neighbour >= 1 && c.neighbour <= 3) nb = &byId[c.neighbour]->link;
        if (c.neighbour == 20) nb = &n20->link;
        if (c.neighbour == 21) nb = &n21->link;
        Node *added = add(nb, c.position, 99);
        SCOPED_TRACE(testing::Message() << "neighbour " << c.neighbour << " position " << c.position);
        _DICOMLINK *parent = c.expectedParent ? &byId[c.expectedParent]->link : nullptr;
        EXPECT_EQ(added->link.pParent, parent);
        std::vector<int> ids;
        // Follows the forward links only; Verify below covers the consistency of the rest.
        for (_DICOMLINK *p = parent ? parent->pFirstChild : t.GetFirst(nullptr, 0); p; p = p->pNext)
            ids.push_back(Id(p));
        EXPECT_EQ(ids, c.expectedSiblings);
        EXPECT_EQ(t.Verify(), nullptr);
    }
}

// After and before need a node to stand next to, and 6 lies past the last position. The count of 1
// shows that the refused inserts added nothing.
TEST_F(TreeTest, AfterOrBeforeWithoutNeighbourIsRefusedOnANonEmptyTree) {
    Add(nullptr, DICOM_INSERT_LAST_CHILD, 1);
    EXPECT_EQ(tree.Insert(nullptr, sizeof(Node), DICOM_INSERT_AFTER), nullptr);
    EXPECT_EQ(tree.Insert(nullptr, sizeof(Node), DICOM_INSERT_BEFORE), nullptr);
    EXPECT_EQ(tree.Insert(nullptr, sizeof(Node), 6), nullptr);
    EXPECT_EQ(tree.GetCount(nullptr, 1), 1u);
}

TEST_F(TreeTest, InsertClearsTheRecord) {
    Node *n = Add(nullptr, DICOM_INSERT_LAST_CHILD, 0);
    EXPECT_EQ(n->id, 0);
    EXPECT_EQ(n->link.pFirstChild, nullptr);
}

// The second argument of the walking calls chooses the route: 0 goes depth first through the whole
// tree, 1 stays among the siblings of the given node.
TEST_F(TreeTest, DepthFirstWalksAndLevels) {
    // 1 (10 (100) 11) 2
    Node *n1 = Add(nullptr, DICOM_INSERT_LAST_CHILD, 1);
    Node *n10 = Add(&n1->link, DICOM_INSERT_LAST_CHILD, 10);
    Node *n100 = Add(&n10->link, DICOM_INSERT_LAST_CHILD, 100);
    Node *n11 = Add(&n1->link, DICOM_INSERT_LAST_CHILD, 11);
    Node *n2 = Add(nullptr, DICOM_INSERT_LAST_CHILD, 2);

    std::vector<int> forward;
    for (_DICOMLINK *p = tree.GetFirst(nullptr, 0); p; p = tree.GetNext(p, 0)) forward.push_back(Id(p));
    EXPECT_EQ(forward, (std::vector<int>{1, 10, 100, 11, 2}));
    std::vector<int> backward;
    // Walking back must be the exact reverse of the forward walk, so a parent comes after all its
    // descendants.
    for (_DICOMLINK *p = tree.GetLast(nullptr, 0); p; p = tree.GetPrev(p, 0)) backward.push_back(Id(p));
    EXPECT_EQ(backward, (std::vector<int>{2, 11, 100, 10, 1}));

    EXPECT_EQ(tree.GetNext(&n2->link, 0), nullptr);
    EXPECT_EQ(tree.GetNext(&n1->link, 0), &n10->link);
    EXPECT_EQ(tree.GetPrev(&n10->link, 0), &n1->link);       // first child: the parent
    EXPECT_EQ(tree.GetPrev(&n2->link, 0), &n11->link);       // deepest last descendant
    EXPECT_EQ(tree.GetPrev(&n11->link, 0), &n100->link);
    // The level is the number of ancestors: node 10 has one, node 100 has two.
    EXPECT_EQ(tree.GetLevel(&n10->link), 1u);
    EXPECT_EQ(tree.GetLevel(&n100->link), 2u);
    EXPECT_EQ(tree.GetLevel(nullptr), 0u);
    EXPECT_EQ(tree.GetRoot(&n100->link), &n1->link);
    // With 1, any sibling can be given: starting from 11 still finds 10, the first of its row.
    EXPECT_EQ(tree.GetFirst(&n11->link, 1), &n10->link);
    EXPECT_EQ(tree.GetLast(&n10->link, 1), &n11->link);
    EXPECT_EQ(tree.GetLast(nullptr, 1), &n2->link);
    // With 0 the result is the last node of the whole tree, not of the subtree under 10.
    EXPECT_EQ(tree.GetLast(&n10->link, 0), &n2->link);
    EXPECT_EQ(tree.GetCount(nullptr, 0), 5u);
    // Counts 10 and 11 but not 100, which is one level deeper.
    EXPECT_EQ(tree.GetCount(&n10->link, 1), 2u);
    // Indexes start at 0 and follow the chosen walk: 1, 10, 100 puts node 100 at index 2. With
    // five nodes, index 5 is past the end and gives null.
    EXPECT_EQ(tree.FindIndex(nullptr, 0, 2), &n100->link);
    EXPECT_EQ(tree.FindIndex(&n10->link, 1, 1), &n11->link);
    EXPECT_EQ(tree.FindIndex(nullptr, 0, 5), nullptr);
    EXPECT_TRUE(tree.Exists(&n100->link));
    Node stranger{};
    EXPECT_FALSE(tree.Exists(&stranger.link));
    EXPECT_FALSE(tree.Exists(nullptr));
}

TEST_F(TreeTest, NullArgumentsGiveNull) {
    EXPECT_EQ(tree.GetRoot(nullptr), nullptr);
    EXPECT_EQ(tree.GetParent(nullptr), nullptr);
    EXPECT_EQ(tree.GetChild(nullptr), nullptr);
    EXPECT_EQ(tree.GetPrev(nullptr, 0), nullptr);
    EXPECT_EQ(tree.GetNext(nullptr, 1), nullptr);
    // There is no result to compare; the call only has to return without touching anything.
    tree.Delete(nullptr);
}

TEST_F(TreeTest, DeletingTheOnlyChildEmptiesTheParent) {
    Node *p = Add(nullptr, DICOM_INSERT_LAST_CHILD, 1);
    Node *c = Add(&p->link, DICOM_INSERT_LAST_CHILD, 2);
    tree.Delete(&c->link);
    // Both end pointers must be cleared. A last-child pointer left behind would refer to the
    // deleted node.
    EXPECT_EQ(p->link.pFirstChild, nullptr);
    EXPECT_EQ(p->link.pLastChild, nullptr);
    EXPECT_EQ(tree.Verify(), nullptr);
}

TEST_F(TreeTest, VerifyFindsABrokenLink) {
    Node *a = Add(nullptr, DICOM_INSERT_LAST_CHILD, 1);
    Node *b = Add(nullptr, DICOM_INSERT_LAST_CHILD, 2);
    Node *c = Add(&a->link, DICOM_INSERT_LAST_CHILD, 3);
    EXPECT_EQ(tree.Verify(), nullptr);
    // Verify names the node whose own link is wrong, not its neighbour. Each break is repaired
    // before the next one, so that only one fault exists at a time, and the tree is whole again
    // when the fixture destroys it.
    b->link.pPrev = nullptr;  // no longer mutual with a's next
    EXPECT_EQ(tree.Verify(), &b->link);
    b->link.pPrev = &a->link;
    c->link.pParent = &b->link;  // listed under a, claims b
    EXPECT_EQ(tree.Verify(), &c->link);
    c->link.pParent = &a->link;
}

// A reference model of the tree: every node knows its parent id and its
// children in order. Random inserts at every position and random
// deletions of leaves must keep the tree equal to the model.
TEST_F(TreeTest, RandomInsertsAndDeletesMatchAReferenceModel) {
    // The fixed seed makes every run take the same steps, so a failure can be repeated.
    std::mt19937 rng(12345);
    struct Ref {
        int parent;
        std::vector<int> children;
    };
    // An id is the index into both model and nodes. Ids are never reused: a deleted node leaves a
    // null pointer in nodes, and live holds the ids that are still in the tree.
    std::vector<Ref> model(1);  // index 0 is the top level
    std::vector<Node *> nodes(1, nullptr);
    std::vector<int> live;
    int nextId = 1;
    // Returns a reference into model, so fetch it again after a push_back, which may move the
    // elements.
    auto siblingsOf = [&](int id) -> std::vector<int> & { return model[model[id].parent].children; };

    for (int step = 0; step < 3000; ++step) {
        bool remove = !live.empty() && rng() % 3 == 0;
        if (remove) {
            // Delete a leaf (callers delete subtrees bottom-up).
            int id = live[rng() % live.size()];
            // Choosing a node that has children uses up the step without changing anything.
            if (!model[id].children.empty()) continue;
            auto &sib = siblingsOf(id);
            sib.erase(std::find(sib.begin(), sib.end(), id));
            tree.Delete(&nodes[id]->link);
            nodes[id] = nullptr;
            live.erase(std::find(live.begin(), live.end(), id));
            continue;
        }
        int id = nextId++;
        model.push_back({0, {}});
        nodes.push_back(nullptr);
        if (live.empty()) {
            nodes[id] = Add(nullptr, DICOM_INSERT_LAST_CHILD, id);
            model[0].children.push_back(id);
        } else {
            int nb = live[rng() % live.size()];
            // Positions are plain numbers here: 0 and 1 are first and last child, 2 and 3 first
            // and last sibling, 4 after and 5 before.
            unsigned short position = static_cast<unsigned short>(rng() % 6);
            nodes[id] = Add(&nodes[nb]->link, position, id);
            ASSERT_NE(nodes[id], nullptr);
            if (position <= 1) {
                model[id].parent = nb;
                auto &ch = model[nb].children;
                if (position == 0) ch.insert(ch.begin(), id); else ch.push_back(id);
            } else {
                // A neighbour on the top level has parent 0, whose child list is the top level
                // itself, so no special case is needed.
                model[id].parent = model[nb].parent;
                auto &sib = siblingsOf(nb);
                auto at = std::find(sib.begin(), sib.end(), nb);
                switch (position) {
                    case 2: sib.insert(sib.begin(), id); break;
                    case 3: sib.push_back(id); break;
                    // With siblings 4 7 9 and neighbour 7, after gives 4 7 id 9 and before gives 4
                    // id 7 9.
                    case 4: sib.insert(at + 1, id); break;
                    case 5: sib.insert(at, id); break;
                }
            }
        }
        live.push_back(id);
    }
    // A fatal check, so that the walks below don't run over broken links.
    ASSERT_EQ(tree.Verify(), nullptr);
    // Pre-order of the model against the level-zero walk.
    std::vector<int> expected;
    // Children are pushed in reverse so that the first one is popped first. With top level 1 2 and
    // 10 11 under 1, the stack holds 2 1; popping 1 pushes 11 and 10, and the order becomes 1 10
    // 11 2.
    std::vector<int> stack(model[0].children.rbegin(), model[0].children.rend());
    while (!stack.empty()) {
        int id = stack.back();
        stack.pop_back();
        expected.push_back(id);
        for (auto it = model[id].children.rbegin(); it != model[id].children.rend(); ++it) stack.push_back(*it);
    }
    std::vector<int> walked;
    for (_DICOMLINK *p = tree.GetFirst(nullptr, 0); p; p = tree.GetNext(p, 0)) walked.push_back(Id(p));
    EXPECT_EQ(walked, expected);
    std::vector<int> reversed;
    for (_DICOMLINK *p = tree.GetLast(nullptr, 0); p; p = tree.GetPrev(p, 0)) reversed.push_back(Id(p));
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(reversed, expected);
    // The model marks the top level with parent 0, while Id gives -1 for a null parent, so 0 is
    // turned into -1 before comparing.
    for (int id : live) EXPECT_EQ(Id(tree.GetParent(&nodes[id]->link)), model[id].parent ? model[id].parent : -1);
}

// The handler lambda captures nothing, so it has to count through a variable at namespace scope.
int g_treeMismatches = 0;

// Nodes made while family 2 is selected are freed after switching back to
// family 1 (and the reverse): only the blocks' own family record can tell
// whether each went back where it came from.
TEST(TreeExTest, NodesComeFromTheFirstFamilyWhateverTheMode) {
    // Without recorded families the count would stay 0 and the test would pass without checking
    // anything.
    if (!vdicom::kernel::MemoryChecksEnabled()) GTEST_SKIP() << "build without VDICOM_MEMORY_CHECKS: families are not recorded";
    g_treeMismatches = 0;
    auto old = vdicom::kernel::SetFamilyMismatchHandler([](void *, int, int) { ++g_treeMismatches; });
    unsigned short previous = V_DicomSetMemoryAllocation(2);
    {
        VDicomTreeEx t;
        _DICOMLINK *a = t.Insert(nullptr, sizeof(Node), DICOM_INSERT_LAST_CHILD);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(t.Insert(a, sizeof(Node), DICOM_INSERT_LAST_CHILD), nullptr);
        V_DicomSetMemoryAllocation(1);
        t.Delete(a->pFirstChild);
        V_DicomSetMemoryAllocation(2);
        ASSERT_NE(t.Insert(a, sizeof(Node), DICOM_INSERT_LAST_CHILD), nullptr);
        // Family 1 is selected before the block ends, so the destructor frees a node and its child
        // that were both made under family 2. The block must end before the handler is put back,
        // or mismatches during destruction would not be counted.
        V_DicomSetMemoryAllocation(1);
    }  // the rest goes with the tree, under family 1
    V_DicomSetMemoryAllocation(previous);
    vdicom::kernel::SetFamilyMismatchHandler(old);
    EXPECT_EQ(g_treeMismatches, 0);
}

}  // namespace
