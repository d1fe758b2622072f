// SPDX-License-Identifier: MIT
// The floor for a mix whose every exchange reaches the file before the next begins: the
// table read once into memory, then two 4-byte positioned writes per exchange, with the
// same draws as tpmix and nothing else. bench_tpmix.py times tpmix against it.
//
// two_write_loop FILE: the classic mix's exchanges, drawn from the clock.
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

bool exchange(int fd, std::vector<unsigned char>& table, std::size_t a, std::size_t b)
{
    if (pwrite(fd, &table[a], 4, static_cast<off_t>(b)) != 4
        || pwrite(fd, &table[b], 4, static_cast<off_t>(a)) != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        const unsigned char held = table[a + i];
        table[a + i] = table[b + i];
        table[b + i] = held;
    }
    return true;
}

bool mix_classically(int fd, std::vector<unsigned char>& table, unsigned count)
{
    std::uint32_t state = static_cast<std::uint32_t>(std::time(nullptr)) & 0xFFFF;
    const auto next = [&state] {
        state = state * 214013U + 2531011U;
        return (state >> 16) & 0x7FFF;
    };
    for (unsigned k = 0; k < count / 2; ++k) {
        const std::size_t a = 2 + 4 * std::size_t{next() % count};
        const std::size_t b = 2 + 4 * std::size_t{next() % count};
        if (!exchange(fd, table, a, b))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 1;
    const int fd = open(argv[1], O_RDWR);
    unsigned char count_bytes[2];
    if (fd < 0 || pread(fd, count_bytes, 2, 0) != 2)
        return 2;
    const unsigned count = unsigned{count_bytes[0]} | unsigned{count_bytes[1]} << 8;
    std::vector<unsigned char> table(2 + 4 * std::size_t{count});
    if (pread(fd, table.data() + 2, table.size() - 2, 2) != static_cast<ssize_t>(table.size() - 2))
        return 2;
    if (!mix_classically(fd, table, count))
        return 4;
    return fdatasync(fd) == 0 && close(fd) == 0 ? 0 : 4;
}
