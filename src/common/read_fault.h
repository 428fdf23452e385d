// The first fault a parser of a read-back structure (a pack, a navigation
// file) finds: where, as an offset from the start of the structure, and what.
#pragma once

#include <cstddef>
#include <string>

struct ReadFault {
    size_t offset = 0;
    std::string what;
};

// Fills `fault`; returns false, for `return read_fault(...)` in a parser.
bool read_fault(ReadFault* fault, size_t offset, std::string what);
