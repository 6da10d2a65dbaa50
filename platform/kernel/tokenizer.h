// The kernel's text tokenizer (reentrant) and the backslash splitter that
// multi-valued DICOM strings use.
#pragma once

#include <cstddef>
#include <string_view>

namespace vdicom::kernel {

// Like strtok_r: the first call passes the text, later calls null with the
// same state. Runs of separators are skipped; returns null at the end.
char *Tokenize(char *text, const char *separators, char **state);

// Calls visit(std::string_view value, size_t index) for every value of a
// backslash-separated text; empty values are kept ("A\\\\B" has three
// values, "" has one). Returns the number of values.
template <class Visit>
size_t SplitBackslash(std::string_view text, Visit &&visit) {
    size_t index = 0;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\\', start);
        if (end == std::string_view::npos) {
            visit(text.substr(start), index);
            return index + 1;
        }
        visit(text.substr(start, end - start), index);
        ++index;
        start = end + 1;
    }
}

}  // namespace vdicom::kernel
