// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// How a run reads much at once: many reads by position, and hints that let the system
// prepare. reading_posix.cpp and reading_win32.cpp answer it.

// One of the reads read_each_at makes: `count` bytes at `position` into `bytes`; `got` is
// then what read_at (files.h) would have returned.
struct positioned_read {
    unsigned char* bytes = nullptr;
    std::size_t count = 0;
    std::uint64_t position = 0;
    long got = 0;
};

// Makes every read, each as read_at would, into bytes that none of the others touch: one
// by one, a system call each (see reading_posix.cpp for why no batch is handed over at
// once).
void read_each_at(int fd, std::span<positioned_read> reads);

// A hint that the file is read once, front to back; ignored where it means nothing.
void advise_sequential(int fd);

// A hint that `bytes`, memory of the run's own that it fills front to back, are best
// given large pages (2 MiB on x86-64 Linux): a page the system hands over on first touch
// costs dearly in a virtual machine, and one large page replaces 512 of them. Ignored where
// it means nothing.
void advise_large_pages(std::span<unsigned char> bytes);
