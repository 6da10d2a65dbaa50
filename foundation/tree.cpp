/*
 * Keeps an ordered tree of variable-size nodes as doubly linked sibling lists; the parent, or the
 * tree object for the top level, holds both ends of a list. Insert allocates a zeroed block and
 * Link splices it in, while Delete goes through Unlink before releasing. Functions that take a
 * level read zero as depth-first order over the whole tree and nonzero as a single sibling list.
 * VDicomTreeEx shares the linking and walking but has its own allocator and matching release
 * function, so a node must be deleted by the class that inserted it.
 */
#include <cstring>

#include "foundation/alloc.h"
#include "platform/kernel/memory.h"
#include "vdicom/frame.h"

namespace {

// Children of a node, or the top level when node is null.
struct SiblingEnds {
    _DICOMLINK **first;
    _DICOMLINK **last;
};

}  // namespace

VDicomTree::~VDicomTree() { DeleteAll(); }

// Works out the new node's parent, prev and next from the position, then splices it in. A null
// return comes before anything is written, so the caller still owns an unlinked node. The child
// pointers are not set here; they must already be null.
_DICOMLINK *VDicomTree::Link(_DICOMLINK *node, _DICOMLINK *neighbour, unsigned short position) {
    _DICOMLINK *parent = nullptr;
    _DICOMLINK *prev = nullptr;
    _DICOMLINK *next = nullptr;
    if (neighbour) {
        switch (position) {
            case DICOM_INSERT_FIRST_CHILD:
                parent = neighbour;
                next = neighbour->pFirstChild;
                break;
            case DICOM_INSERT_LAST_CHILD:
                parent = neighbour;
                prev = neighbour->pLastChild;
                break;
            case DICOM_INSERT_FIRST_SIBLING:
                parent = neighbour->pParent;
                next = parent ? parent->pFirstChild : m_pFirst;
                break;
            case DICOM_INSERT_LAST_SIBLING:
                parent = neighbour->pParent;
                prev = parent ? parent->pLastChild : m_pLast;
                break;
            case DICOM_INSERT_AFTER:
                parent = neighbour->pParent;
                prev = neighbour;
                next = neighbour->pNext;
                break;
            case DICOM_INSERT_BEFORE:
                parent = neighbour->pParent;
                prev = neighbour->pPrev;
                next = neighbour;
                break;
            default:
                return nullptr;
        }
    } else {
        // Without a neighbour the node goes to the top level, where child and sibling positions
        // mean the same thing.
        switch (position) {
            case DICOM_INSERT_FIRST_CHILD:
            case DICOM_INSERT_FIRST_SIBLING:
                next = m_pFirst;
                break;
            case DICOM_INSERT_LAST_CHILD:
            case DICOM_INSERT_LAST_SIBLING:
                prev = m_pLast;
                break;
            case DICOM_INSERT_AFTER:
            case DICOM_INSERT_BEFORE:
                // Only meaningful for the first node of an empty tree.
                if (m_pFirst) return nullptr;
                break;
            default:
                return nullptr;
        }
    }
    node->pParent = parent;
    node->pPrev = prev;
    node->pNext = next;
    _DICOMLINK **first = parent ? &parent->pFirstChild : &m_pFirst;
    _DICOMLINK **last = parent ? &parent->pLastChild : &m_pLast;
    // A missing neighbour on one side means the node is now that end of the list. Adding a last
    // child to a parent whose only child is X gives prev = X and next = null, so X's pNext and the
    // parent's pLastChild change while pFirstChild stays X. In an empty list both ends become the
    // node.
    if (prev) prev->pNext = node; else *first = node;
    if (next) next->pPrev = node; else *last = node;
    return node;
}

// Joins the two neighbours to each other, or moves the list's end inward where there is no
// neighbour. The node must belong to this tree, since a null parent is taken to mean this tree's
// top level.
void VDicomTree::Unlink(_DICOMLINK *node) {
    _DICOMLINK *parent = node->pParent;
    _DICOMLINK **first = parent ? &parent->pFirstChild : &m_pFirst;
    _DICOMLINK **last = parent ? &parent->pLastChild : &m_pLast;
    if (node->pNext) node->pNext->pPrev = node->pPrev; else *last = node->pPrev;
    if (node->pPrev) node->pPrev->pNext = node->pNext; else *first = node->pNext;
    node->pPrev = node->pNext = node->pParent = nullptr;
}

_DICOMLINK *VDicomTree::Insert(_DICOMLINK *neighbour, uint32_t size, unsigned short position) {
    // Every block starts with the link header, so a smaller request is raised to fit it; the rest
    // belongs to the caller.
    if (size < sizeof(_DICOMLINK)) size = sizeof(_DICOMLINK);
    auto *node = static_cast<_DICOMLINK *>(vdicom::Allocate(1, size));
    if (!node) return nullptr;
    // Link relies on this for the null child pointers.
    std::memset(node, 0, size);
    if (!Link(node, neighbour, position)) {
        vdicom::Release(node);
        return nullptr;
    }
    return node;
}

void VDicomTree::Delete(_DICOMLINK *node) {
    if (!node) return;
    Unlink(node);
    vdicom::Release(node);
}

void VDicomTree::DeleteAllWith(void (*release)(void *)) {
    // Iterative post-order so a deep tree cannot exhaust the stack.
    _DICOMLINK *node = m_pFirst;
    while (node) {
        if (node->pFirstChild) {
            node = node->pFirstChild;
            continue;
        }
        // The successor has to be read before the node is released. A last sibling hands over to
        // its parent, whose children are all gone by then.
        _DICOMLINK *next = node->pNext ? node->pNext : node->pParent;
        // Clearing the parent's first child makes it look like a leaf on return, otherwise the
        // walk would descend into released nodes. For A with children B and C the order is B, C,
        // A.
        if (node->pParent && !node->pNext) node->pParent->pFirstChild = nullptr;
        release(node);
        node = next;
    }
    m_pFirst = m_pLast = nullptr;
}

void VDicomTree::DeleteAll() { DeleteAllWith(vdicom::Release); }

_DICOMLINK *VDicomTree::GetRoot(_DICOMLINK *node) const {
    if (!node) return nullptr;
    while (node->pParent) node = node->pParent;
    return node;
}

_DICOMLINK *VDicomTree::GetParent(_DICOMLINK *node) const { return node ? node->pParent : nullptr; }

_DICOMLINK *VDicomTree::GetChild(_DICOMLINK *node) const { return node ? node->pFirstChild : nullptr; }

_DICOMLINK *VDicomTree::GetFirst(_DICOMLINK *node, unsigned int level) const {
    if (level && node) return node->pParent ? node->pParent->pFirstChild : m_pFirst;
    return m_pFirst;
}

_DICOMLINK *VDicomTree::GetLast(_DICOMLINK *node, unsigned int level) const {
    if (level) {
        if (!node) return m_pLast;
        return node->pParent ? node->pParent->pLastChild : m_pLast;
    }
    // The last node in depth-first order is found by following last children down from the last
    // top-level node.
    _DICOMLINK *last = m_pLast;
    while (last && last->pLastChild) last = last->pLastChild;
    return last;
}

_DICOMLINK *VDicomTree::GetPrev(_DICOMLINK *node, unsigned int level) const {
    if (!node) return nullptr;
    if (level) return node->pPrev;
    if (node->pPrev) {
        // The depth-first predecessor is the deepest last descendant of the previous sibling; a
        // first child is preceded by its parent.
        _DICOMLINK *p = node->pPrev;
        while (p->pLastChild) p = p->pLastChild;
        return p;
    }
    return node->pParent;
}

_DICOMLINK *VDicomTree::GetNext(_DICOMLINK *node, unsigned int level) const {
    if (!node) return nullptr;
    if (level) return node->pNext;
    if (node->pFirstChild) return node->pFirstChild;
    // With no children left to enter, climb until an ancestor has a next sibling. If A holds B, B
    // holds C, and D follows A, the step from C passes B and A and returns D.
    while (node) {
        if (node->pNext) return node->pNext;
        node = node->pParent;
    }
    return nullptr;
}

uint32_t VDicomTree::GetLevel(_DICOMLINK *node) const {
    uint32_t level = 0;
    if (!node) return 0;
    // Counts ancestors, so a top-level node is level 0, the same result as for null.
    for (node = node->pParent; node; node = node->pParent) ++level;
    return level;
}

uint32_t VDicomTree::GetCount(_DICOMLINK *node, unsigned int level) const {
    uint32_t count = 0;
    for (_DICOMLINK *p = GetFirst(node, level); p; p = GetNext(p, level)) ++count;
    return count;
}

// The index is zero-based in the order chosen by level; one past the end gives null.
_DICOMLINK *VDicomTree::FindIndex(_DICOMLINK *node, unsigned int level, uint32_t index) const {
    _DICOMLINK *p = GetFirst(node, level);
    while (p && index--) p = GetNext(p, level);
    return p;
}

// Compares addresses along the whole tree without reading through the argument, so the cost grows
// with the number of nodes.
unsigned int VDicomTree::Exists(_DICOMLINK *node) const {
    if (!node) return 0;
    for (_DICOMLINK *p = m_pFirst; p; p = GetNext(p, 0))
        if (p == node) return 1;
    return 0;
}

_DICOMLINK *VDicomTree::Verify() const {
    // Checks the sibling list under each parent against its ends, walking
    // the tree depth-first; a node whose links disagree is the answer.
    struct Checker {
        static _DICOMLINK *Level(_DICOMLINK *parent, _DICOMLINK *first, _DICOMLINK *last) {
            _DICOMLINK *prev = nullptr;
            for (_DICOMLINK *p = first; p; p = p->pNext) {
                if (p->pParent != parent || p->pPrev != prev) return p;
                if (!p->pNext && p != last) return p;
                // Both child ends must be set or both null, which lets the walk below test
                // pFirstChild alone.
                if ((p->pFirstChild == nullptr) != (p->pLastChild == nullptr)) return p;
                prev = p;
            }
            if (last && prev != last) return last;
            return nullptr;
        }
    };
    if ((m_pFirst == nullptr) != (m_pLast == nullptr)) return m_pFirst ? m_pFirst : m_pLast;
    if (_DICOMLINK *bad = Checker::Level(nullptr, m_pFirst, m_pLast)) return bad;
    // Each child list is checked before GetNext enters it, so the walk follows only links that
    // have already passed.
    for (_DICOMLINK *p = m_pFirst; p; p = GetNext(p, 0)) {
        if (p->pFirstChild) {
            if (_DICOMLINK *bad = Checker::Level(p, p->pFirstChild, p->pLastChild)) return bad;
        }
    }
    return nullptr;
}

// Must empty the tree here with the kernel release function. The base destructor runs afterwards
// and would use the other one, but finds no nodes left.
VDicomTreeEx::~VDicomTreeEx() { DeleteAll(); }

_DICOMLINK *VDicomTreeEx::Insert(_DICOMLINK *neighbour, uint32_t size, unsigned short position) {
    if (size < sizeof(_DICOMLINK)) size = sizeof(_DICOMLINK);
    auto *node = static_cast<_DICOMLINK *>(vdicom::kernel::MemAlloc1(1, size));
    if (!node) return nullptr;
    std::memset(node, 0, size);
    if (!Link(node, neighbour, position)) {
        vdicom::kernel::MemFree1(node);
        return nullptr;
    }
    return node;
}

void VDicomTreeEx::Delete(_DICOMLINK *node) {
    if (!node) return;
    Unlink(node);
    vdicom::kernel::MemFree1(node);
}

void VDicomTreeEx::DeleteAll() { DeleteAllWith(vdicom::kernel::MemFree1); }
