// Random inserts, deletes and value changes checked step by step against
// a plain reference model of the tree: ascending siblings, no duplicates,
// items by index, children only under sequences and items, and the
// neighbour that a deletion returns.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

using namespace dstest;
using vdicom::detail::DataSetAccess;

namespace {

struct Node {
    uint32_t tag = 0;
    bool container = false;  // sequence or item
    _DICOMELEMENT *element = nullptr;
    Node *parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    std::vector<unsigned char> value;
};

struct Pool {
    uint32_t tag;
    bool sequence;
};
constexpr Pool kPool[] = {
    {0x00080005, false}, {0x00080020, false}, {0x00081115, true}, {0x00100010, false}, {0x00100020, false},
    {0x00200010, false}, {0x00280010, false}, {0x00400275, true}, {0x0040A730, true},  {0x00540016, true},
    {0x00080050, false}, {0x00181030, false}, {0x00200011, false}, {0x00321064, true},  {0x00400008, true},
};

class Model {
public:
    Node root;  // the top level: a container without an element

    std::vector<Node *> All() {
        std::vector<Node *> nodes;
        Collect(&root, nodes);
        return nodes;
    }

    // Depth-first (element, level) pairs, to compare with the real tree.
    std::vector<std::pair<_DICOMELEMENT *, uint32_t>> Walk() {
        std::vector<std::pair<_DICOMELEMENT *, uint32_t>> out;
        WalkFrom(&root, 0, out);
        return out;
    }

    // Where a new element goes among the children of level; -1 when refused.
    static int Place(const Node *level, uint32_t tag, uint32_t index) {
        if (!level->container) return -1;
        const auto &c = level->children;
        if (tag == kItem) return static_cast<int>(std::min<size_t>(index, c.size()));
        for (size_t i = 0; i < c.size(); ++i) {
            if (c[i]->tag == tag) return -1;
            if (c[i]->tag > tag) return static_cast<int>(i);
        }
        return static_cast<int>(c.size());
    }

    static Node *Add(Node *level, int at, uint32_t tag, bool container, _DICOMELEMENT *element) {
        auto node = std::make_unique<Node>();
        node->tag = tag;
        node->container = container;
        node->element = element;
        node->parent = level;
        Node *raw = node.get();
        level->children.insert(level->children.begin() + at, std::move(node));
        return raw;
    }

    // Removes a node; returns the element DeleteElement should answer.
    static _DICOMELEMENT *Remove(Node *node) {
        auto &siblings = node->parent->children;
        size_t i = 0;
        while (siblings[i].get() != node) ++i;
        _DICOMELEMENT *expected = i + 1 < siblings.size() ? siblings[i + 1]->element
                                  : i > 0                 ? siblings[i - 1]->element
                                                          : node->parent->element;
        siblings.erase(siblings.begin() + i);
        return expected;
    }

private:
    static void Collect(Node *n, std::vector<Node *> &out) {
        for (auto &c : n->children) {
            out.push_back(c.get());
            Collect(c.get(), out);
        }
    }
    static void WalkFrom(Node *n, uint32_t level, std::vector<std::pair<_DICOMELEMENT *, uint32_t>> &out) {
        for (auto &c : n->children) {
            out.emplace_back(c->element, level);
            WalkFrom(c.get(), level + 1, out);
        }
    }
};

std::vector<std::pair<_DICOMELEMENT *, uint32_t>> WalkReal(VDicomDS &ds) {
    std::vector<std::pair<_DICOMELEMENT *, uint32_t>> out;
    for (_DICOMELEMENT *p = ds.GetFirstElement(nullptr, 0, 1); p; p = ds.GetNextElement(p, 0, 1))
        out.emplace_back(p, ds.GetLevelElement(p));
    return out;
}

class RandomEdits : public ::testing::TestWithParam<unsigned> {};

TEST_P(RandomEdits, MatchTheReferenceModel) {
    std::mt19937 rng(GetParam());
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    VDicomDS ds;
    Model model;
    model.root.container = true;
    int inserted = 0, refused = 0, deleted = 0;
    size_t largest = 0;

    for (int step = 0; step < 3000; ++step) {
        std::vector<Node *> nodes = model.All();
        largest = std::max(largest, nodes.size());
        unsigned op = rng() % 10;
        if (op < 1 && !nodes.empty()) {
            Node *victim = nodes[pick(nodes.size())];
            _DICOMELEMENT *element = victim->element;
            _DICOMELEMENT *expected = Model::Remove(victim);
            ASSERT_EQ(ds.DeleteElement(element), expected) << "step " << step;
            ++deleted;
        } else if (op < 2 && !nodes.empty()) {
            // A value change on some element: refused for containers.
            Node *target = nodes[pick(nodes.size())];
            std::vector<unsigned char> bytes(pick(12));
            for (auto &b : bytes) b = static_cast<unsigned char>(rng());
            bool ok = ds.SetBinaryValue(target->element, bytes.data(), static_cast<uint32_t>(bytes.size()));
            ASSERT_EQ(ok, !target->container) << "step " << step;
            if (ok) target->value = bytes;
        } else {
            // The level: the top, or a random node as parent (child) or as
            // neighbour (its own level).
            Node *level = &model.root;
            _DICOMELEMENT *neighbour = nullptr;
            unsigned child = 0;
            if (!nodes.empty() && rng() % 4) {
                Node *n = nodes[pick(nodes.size())];
                neighbour = n->element;
                child = rng() % 3 != 0;
                level = child ? n : n->parent;
            }
            // Sequences hold items, other levels hold elements, as in a file;
            // now and then the other kind, which the model places as well.
            bool inSequence = level->container && level->element && level->element->vr == kSQ;
            bool item = inSequence ? rng() % 8 != 0 : rng() % 16 == 0;
            uint32_t tag, index = 0;
            bool sequence;
            unsigned short vr;
            if (item) {
                tag = kItem;
                sequence = true;
                vr = 0;
                uint32_t n = static_cast<uint32_t>(level->children.size());
                index = rng() % 3 == 0 ? DICOM_APPEND : static_cast<uint32_t>(pick(n + 2));
            } else {
                const Pool &p = kPool[pick(std::size(kPool))];
                tag = p.tag;
                sequence = p.sequence;
                vr = p.sequence ? kSQ : kLO;
            }
            // A mixed level breaks the ascending order that the fast path
            // relies on; the model only mixes where the order still holds.
            bool mixed = false;
            for (auto &c : level->children) mixed |= (c->tag == kItem) != item;
            if (mixed && !item) continue;
            int at = Model::Place(level, tag, index);
            _DICOMELEMENT *e = ds.InsertElement(neighbour, child, tag, vr, sequence, index);
            ASSERT_EQ(e != nullptr, at >= 0) << "step " << step << " tag " << TagText(tag);
            if (e) {
                Model::Add(level, at, tag, sequence, e);
                ++inserted;
            } else {
                ++refused;
            }
        }
        ASSERT_EQ(WalkReal(ds), model.Walk()) << "step " << step;
        ASSERT_EQ(DataSetAccess::Tree(ds).Verify(), nullptr) << "step " << step;
    }
    for (Node *n : model.All())
        if (!n->container) {
            EXPECT_EQ(Value(ds, n->element), n->value);
        }
    EXPECT_GT(inserted, 500);
    EXPECT_GT(refused, 50);
    EXPECT_GT(deleted, 50);
    EXPECT_GT(largest, 150u);  // deletions of whole subtrees must not keep the tree trivial
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomEdits, ::testing::Values(1u, 2u, 3u, 20251222u));

}  // namespace
