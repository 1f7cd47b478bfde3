#pragma once
// The allocator of the large row tables: a block of several megabytes asks the system for huge
// pages, so that filling a table of 100,000 rows costs a few dozen page faults instead of tens of
// thousands (a fault costs microseconds, more on a virtual machine). Where the system gives none,
// it is a plain allocation.
#include <cstddef>
#include <new>

// Asks for huge pages under the 2 MB pages that [p, p + octets) covers whole, when it is large.
void ConseillerGrandesPages(void* p, std::size_t octets) noexcept;

template <class T>
struct GrandesPages {
    using value_type = T;

    GrandesPages() noexcept = default;
    template <class U>
    GrandesPages(const GrandesPages<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* p = ::operator new(n * sizeof(T));
        ConseillerGrandesPages(p, n * sizeof(T));
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p); }

    template <class U>
    bool operator==(const GrandesPages<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const GrandesPages<U>&) const noexcept
    {
        return false;
    }
};
