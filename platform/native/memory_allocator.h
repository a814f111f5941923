// The native standard memory allocator and its media samples.
//
// The allocator hands out a fixed pool of samples over buffers of one size.
// SetProperties fixes the pool's shape, Commit allocates it, GetBuffer hands
// out one sample at a time (waiting for a free one unless AM_GBF_NOWAIT), and
// a sample whose last reference goes returns to the pool. Decommit frees the
// free buffers at once and each outstanding one when it comes back. While
// samples are out the allocator keeps itself alive.
#pragma once

#include "platform/dshow.h"

namespace rt::native {

// A new allocator with one reference: S_OK, E_POINTER or E_OUTOFMEMORY.
HRESULT CreateStandardMemoryAllocator(IMemAllocator** ppAllocator);

}  // namespace rt::native
