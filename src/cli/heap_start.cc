#include "cli/heap_start.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it
#endif

namespace qelba::cli {

void StartHeap(std::size_t bytes) {
  // The block must come from the heap's top, not a mapping of its own
  // (blocks of 128 KB and more do by default), and stay with the process
  // once freed rather than be handed back at once.
  constexpr int kMiB = 1 << 20;
  if (bytes >= static_cast<std::size_t>(kMiB)) return;
  if (mallopt(M_MMAP_THRESHOLD, kMiB) == 0 || mallopt(M_TRIM_THRESHOLD, kMiB) == 0) return;
  void* block = std::malloc(bytes);
  if (block == nullptr) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(block) & ~(page - 1);
  const auto top = reinterpret_cast<std::uintptr_t>(sbrk(0));
  // Only a block inside the heap that sbrk knows is populated.
  if (top > first && top - first <= 2 * bytes + page) {
    (void)madvise(reinterpret_cast<void*>(first), top - first, MADV_POPULATE_WRITE);
  }
  std::free(block);
}

}  // namespace qelba::cli
