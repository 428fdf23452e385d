/*
 * Stores the fault, then always returns false as the parser's result.
 */
#include "common/read_fault.h"

#include <utility>

bool read_fault(ReadFault* fault, size_t offset, std::string what)
{
    fault->offset = offset;
    fault->what = std::move(what);
    return false;
}
