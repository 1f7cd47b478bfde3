#include "platform/GrandesPages.h"

#include <cstdint>
#include <sys/mman.h>

void ConseillerGrandesPages(void* p, std::size_t octets) noexcept
{
    constexpr std::uintptr_t kPage = std::uintptr_t{2} << 20;
    // Below two huge pages the gain is nil and a small table would hold a whole huge page.
    if (octets < 2 * kPage) return;
    const auto debut = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t premier = (debut + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t fin = (debut + octets) & ~(kPage - 1);
    // Only a hint: without huge pages the memory stays as it is.
    if (fin > premier) ::madvise(reinterpret_cast<void*>(premier), fin - premier, MADV_HUGEPAGE);
}
