/*
 * Splits a text in place by writing NUL over separators, so the text must be writable and outlive
 * its tokens.
 */
#include "platform/kernel/tokenizer.h"

#include <cstring>

namespace vdicom::kernel {

char *Tokenize(char *text, const char *separators, char **state) {
    if (!state || !separators) return nullptr;
    char *p = text ? text : *state;
    if (!p) return nullptr;
    p += std::strspn(p, separators);
    // Leaves the state on the final NUL, so further calls return null again.
    if (!*p) {
        *state = p;
        return nullptr;
    }
    char *end = p + std::strcspn(p, separators);
    if (*end) {
        *end = '\0';
        *state = end + 1;
    } else {
        *state = end;
    }
    return p;
}

}  // namespace vdicom::kernel
