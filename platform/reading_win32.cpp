// SPDX-License-Identifier: MIT
#include "reading.h"

#include "files.h"

// Windows has no call that takes many reads of one file at once: they are made one by one.
void read_each_at(int fd, std::span<positioned_read> reads)
{
    for (positioned_read& read : reads)
        read.got = read_at(fd, read.bytes, read.count, read.position);
}

// The system reads ahead and pages memory as it sees fit.
void advise_sequential(int /*fd*/)
{
}

void advise_large_pages(std::span<unsigned char> /*bytes*/)
{
}
