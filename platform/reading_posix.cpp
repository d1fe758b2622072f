// SPDX-License-Identifier: MIT
#include "reading.h"

#include <fcntl.h>
#include <sys/mman.h>

#include "files.h"

// Each read by position is a pread of its own (read_at): tpshow's check has read the text
// front to back by then, so its strings come from the page cache, where reads handed to
// the kernel together saved nothing (docs/benchmarks.md).
void read_each_at(int fd, std::span<positioned_read> reads)
{
    for (positioned_read& read : reads)
        read.got = read_at(fd, read.bytes, read.count, read.position);
}

void advise_sequential([[maybe_unused]] int fd)
{
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

void advise_large_pages([[maybe_unused]] std::span<unsigned char> bytes)
{
#ifdef MADV_HUGEPAGE
    // Only whole large pages inside the span.
    constexpr std::size_t large_page = std::size_t{2} << 20U;
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(bytes.data()) % large_page;
    const std::size_t skipped = (large_page - misalignment) % large_page;
    if (bytes.size() >= skipped + large_page)
        madvise(bytes.data() + skipped, (bytes.size() - skipped) / large_page * large_page, MADV_HUGEPAGE);
#endif
}
