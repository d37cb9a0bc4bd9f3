/*
 * Creates the BSTR allocator seam, which starts out at SysAllocStringLen.
 */
#include "platform/unique_resource.h"

namespace platform {

zozad::Seam<BstrAllocator>& BstrAllocatorSeam() noexcept {
    static zozad::Seam<BstrAllocator> seam(&::SysAllocStringLen);
    return seam;
}

}  // namespace platform
