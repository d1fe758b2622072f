// SPDX-License-Identifier: MIT
// The floor for one exchange that reaches the file before the next begins: two 4-byte
// positioned reads and two 4-byte positioned writes, with the same draws as tpmix and
// nothing else. bench_tpmix.py times tpmix against it.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 1;
    const int fd = open(argv[1], O_RDWR);
    unsigned char count_bytes[2];
    if (fd < 0 || pread(fd, count_bytes, 2, 0) != 2)
        return 2;
    const unsigned count = unsigned{count_bytes[0]} | unsigned{count_bytes[1]} << 8;
    std::uint32_t state = static_cast<std::uint32_t>(std::time(nullptr)) & 0xFFFF;
    const auto next = [&state] {
        state = state * 214013U + 2531011U;
        return (state >> 16) & 0x7FFF;
    };
    for (unsigned k = 0; k < count / 2; ++k) {
        const off_t a = 2 + 4 * static_cast<off_t>(next() % count);
        const off_t b = 2 + 4 * static_cast<off_t>(next() % count);
        unsigned char first[4];
        unsigned char second[4];
        if (pread(fd, first, 4, a) != 4 || pread(fd, second, 4, b) != 4 || pwrite(fd, first, 4, b) != 4
            || pwrite(fd, second, 4, a) != 4)
            return 4;
    }
    return close(fd) == 0 ? 0 : 4;
}
