// SPDX-License-Identifier: MIT
#include "reading.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#if defined(__linux__) && __has_include(<linux/io_uring.h>)
#include <atomic>
#include <linux/io_uring.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "files.h"

// Reads handed to the kernel together (read_each_at): io_uring's queue of requests and its
// queue of completions, shared with the kernel and set up once, for the run's first batch.
// A system that refuses it (an older kernel, a sandbox, an emulator) gets the reads one by
// one; so does a batch the kernel refuses, before it took any of it.
namespace {

#if defined(__linux__) && __has_include(<linux/io_uring.h>) && defined(__NR_io_uring_setup)

constexpr unsigned ring_entries = 64;
// What one request asks at most: a longer read is finished by read_at.
constexpr std::size_t longest_request = std::size_t{1} << 30U;

struct read_ring {
    int fd = -1;
    unsigned* sq_head = nullptr;
    unsigned* sq_tail = nullptr;
    unsigned sq_mask = 0;
    unsigned* sq_array = nullptr;
    io_uring_sqe* sqes = nullptr;
    unsigned* cq_head = nullptr;
    unsigned* cq_tail = nullptr;
    unsigned cq_mask = 0;
    io_uring_cqe* cqes = nullptr;
};

enum class ring_state { untried, ready, refused };
ring_state read_ring_state = ring_state::untried;
read_ring the_ring;

unsigned char* map_ring(int fd, std::size_t size, off_t offset)
{
    void* const mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, offset);
    return mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
}

template <typename field> field* at(unsigned char* ring, std::uint32_t offset)
{
    return reinterpret_cast<field*>(ring + offset);
}

bool set_up_ring(read_ring& ring)
{
    io_uring_params params{};
    const auto fd = static_cast<int>(syscall(__NR_io_uring_setup, ring_entries, &params));
    if (fd < 0)
        return false;
    const std::size_t sq_size = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    const std::size_t cq_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const bool one_map = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
    unsigned char* const sq
        = map_ring(fd, one_map ? std::max(sq_size, cq_size) : sq_size, IORING_OFF_SQ_RING);
    unsigned char* const cq = one_map ? sq : map_ring(fd, cq_size, IORING_OFF_CQ_RING);
    unsigned char* const sqes = map_ring(fd, params.sq_entries * sizeof(io_uring_sqe), IORING_OFF_SQES);
    if (sq == nullptr || cq == nullptr || sqes == nullptr) {
        close(fd);  // what was mapped stays mapped, unused: a few pages
        return false;
    }
    ring = {fd,
            at<unsigned>(sq, params.sq_off.head),
            at<unsigned>(sq, params.sq_off.tail),
            *at<unsigned>(sq, params.sq_off.ring_mask),
            at<unsigned>(sq, params.sq_off.array),
            reinterpret_cast<io_uring_sqe*>(sqes),
            at<unsigned>(cq, params.cq_off.head),
            at<unsigned>(cq, params.cq_off.tail),
            *at<unsigned>(cq, params.cq_off.ring_mask),
            at<io_uring_cqe>(cq, params.cq_off.cqes)};
    return true;
}

read_ring* ready_ring()
{
    if (read_ring_state == ring_state::untried)
        read_ring_state = set_up_ring(the_ring) ? ring_state::ready : ring_state::refused;
    return read_ring_state == ring_state::ready ? &the_ring : nullptr;
}

void queue_reads(read_ring& ring, int fd, std::span<const positioned_read> reads)
{
    const unsigned tail = *ring.sq_tail;  // only this process moves it
    for (unsigned k = 0; k < reads.size(); ++k) {
        const unsigned slot = (tail + k) & ring.sq_mask;
        io_uring_sqe& request = ring.sqes[slot];
        request = io_uring_sqe{};
        request.opcode = IORING_OP_READ;
        request.fd = fd;
        request.addr = reinterpret_cast<std::uintptr_t>(reads[k].bytes);
        request.len = static_cast<unsigned>(std::min(reads[k].count, longest_request));
        request.off = reads[k].position;
        request.user_data = k;
        ring.sq_array[slot] = slot;
    }
    std::atomic_ref<unsigned>(*ring.sq_tail)
        .store(tail + static_cast<unsigned>(reads.size()), std::memory_order_release);
}

// Each completion's result into its read's `got`: the count moved, or -errno.
unsigned take_completions(read_ring& ring, std::span<positioned_read> reads)
{
    unsigned head = *ring.cq_head;
    const unsigned tail = std::atomic_ref<unsigned>(*ring.cq_tail).load(std::memory_order_acquire);
    unsigned taken = 0;
    for (; head != tail; ++head, ++taken) {
        const io_uring_cqe& completion = ring.cqes[head & ring.cq_mask];
        reads[static_cast<std::size_t>(completion.user_data)].got = completion.res;
    }
    std::atomic_ref<unsigned>(*ring.cq_head).store(head, std::memory_order_release);
    return taken;
}

// At most ring_entries reads, handed over and waited for. False when the kernel refused
// the call before it took any of them.
bool read_batch(read_ring& ring, int fd, std::span<positioned_read> reads)
{
    const unsigned queued = *ring.sq_tail;
    queue_reads(ring, fd, reads);
    const auto count = static_cast<unsigned>(reads.size());
    for (unsigned done = 0; done < count;) {
        const unsigned taken
            = std::atomic_ref<unsigned>(*ring.sq_head).load(std::memory_order_acquire) - queued;
        const long entered = syscall(__NR_io_uring_enter, ring.fd, count - taken, count - done,
                                     IORING_ENTER_GETEVENTS, nullptr, 0);
        if (entered < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY && taken == 0)
            return false;
        done += take_completions(ring, reads);
    }
    return true;
}

// A request that moved fewer bytes than asked, or failed, is finished or made again by
// read_at, which retries as it always does and tells the end of the file.
void finish_read(int fd, positioned_read& read)
{
    if (read.got < 0) {
        if (read.got == -EINVAL)
            read_ring_state = ring_state::refused;  // a kernel that knows no such request
        read.got = read_at(fd, read.bytes, read.count, read.position);
        return;
    }
    const auto moved = static_cast<std::size_t>(read.got);
    if (moved == 0 || moved == read.count)
        return;
    const long rest = read_at(fd, read.bytes + moved, read.count - moved, read.position + moved);
    read.got = rest < 0 ? -1 : read.got + rest;
}

bool read_together(int fd, std::span<positioned_read> reads)
{
    read_ring* const ring = ready_ring();
    if (ring == nullptr)
        return false;
    for (std::size_t first = 0; first < reads.size(); first += ring_entries) {
        const std::span<positioned_read> batch
            = reads.subspan(first, std::min<std::size_t>(ring_entries, reads.size() - first));
        if (!read_batch(*ring, fd, batch)) {
            read_ring_state = ring_state::refused;
            for (positioned_read& read : reads.subspan(first))
                read.got = read_at(fd, read.bytes, read.count, read.position);
            return true;
        }
        for (positioned_read& read : batch)
            finish_read(fd, read);
    }
    return true;
}

#else

bool read_together(int /*fd*/, std::span<positioned_read> /*reads*/)
{
    return false;
}

#endif

}  // namespace

void read_each_at(int fd, std::span<positioned_read> reads)
{
    if (reads.size() > 1 && read_together(fd, reads))
        return;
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
