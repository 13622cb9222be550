#pragma once
// Counts heap allocations made by this thread inside a window: operator new
// always, and malloc/calloc/realloc where no sanitizer owns the allocator
// (libebur128 allocates with malloc).
#include <cstddef>

namespace alloc_count
{
void Begin();
// Allocations made by the calling thread since Begin.
size_t End();
constexpr bool kCountsMalloc =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  false;
#else
  true;
#endif
} // namespace alloc_count
