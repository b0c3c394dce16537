// The view on Windows: never shown. The Windows Env hands out no view, so
// metadata is read with read_at; these are here for the callers that ask
// a view all the same, and say that nothing is mapped.
#include "image/mapped_view.h"

namespace vaultix {

void MappedView::map(int, uint64_t) { unmap(); }

void MappedView::unmap() { forget(); }

bool MappedView::asked_before(uint64_t, size_t) { return false; }
bool MappedView::copy(uint64_t, void*, size_t) { return false; }
bool MappedView::copy_if_asked_before(uint64_t, void*, size_t) { return false; }

}  // namespace vaultix
