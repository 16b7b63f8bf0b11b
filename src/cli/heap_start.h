#pragma once

#include <cstddef>

namespace qelba::cli {

// Gives the process the first `bytes` of its heap in one step: every page a
// short statement is sure to use is mapped by one system call instead of a
// page fault each. Only for the command's own process, before its work;
// does nothing where the kernel or the C library cannot.
void StartHeap(std::size_t bytes);

// What a statement of a few pages uses at least.
inline constexpr std::size_t kStatementHeap = 512 * 1024;

}  // namespace qelba::cli
