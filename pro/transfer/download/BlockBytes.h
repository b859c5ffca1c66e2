#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace transfer {

// Allocates large buffers (a block of a download, up to 2 MiB) aligned to
// 2 MiB and asks for huge pages for them. A block is filled on a connection
// thread and written on the cache's thread; on some virtual machines every
// small page of memory that moves between threads costs a fault, a huge
// page costs one.
template <typename T>
class BlockAllocator {
public:
    using value_type = T;
    static const size_t kHuge = 2 * 1024 * 1024;

    BlockAllocator() noexcept = default;
    template <typename U>
    BlockAllocator(const BlockAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        const size_t bytes = count * sizeof(T);
        if (bytes < kHuge / 2) return static_cast<T*>(::operator new(bytes));
        const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        void* memory = std::aligned_alloc(kHuge, rounded);
        if (!memory) throw std::bad_alloc();
        madvise(memory, rounded, MADV_HUGEPAGE);
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, size_t count) noexcept
    {
        if (count * sizeof(T) < kHuge / 2)
            ::operator delete(memory);
        else
            std::free(memory);
    }

    template <typename U>
    bool operator==(const BlockAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const BlockAllocator<U>&) const noexcept
    {
        return false;
    }
};

// The bytes of one block on their way from a connection to the disk.
using BlockBytes = std::vector<char, BlockAllocator<char>>;

}  // namespace transfer
