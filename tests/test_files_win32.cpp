// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <stdexcept>
#include <sys/stat.h>

#include "test_support.h"

// Does for Windows what the tests need of descriptors, temporary streams and the time zone,
// through the C runtime's underscore calls. memory_file makes a file on disk and rewinds it, and
// scratch_stream wraps an empty one. descriptor_bytes rewinds before bytes_to_end reads from the
// current position.
int memory_file(const std::string& bytes)
{
    // A temporary file is deleted by Windows when its last descriptor is closed. A name
    // that another process took meanwhile is passed over for the next.
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        char name[L_tmpnam];
        if (std::tmpnam(name) == nullptr)
            throw std::runtime_error("no temporary name");
        fd = _open(name, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
        // Only a name already taken is worth another attempt; after a different error the check
        // below throws.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0
        || _write(fd, bytes.data(), static_cast<unsigned>(bytes.size())) != static_cast<int>(bytes.size())
        || _lseeki64(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("temporary file failed");
    return fd;
}

std::FILE* scratch_stream()
{
    const int fd = memory_file("");
    // The stream takes the descriptor over: fclose closes it, and the file goes with it.
    std::FILE* const stream = _fdopen(fd, "w+b");
    if (stream == nullptr)
        throw std::runtime_error("fdopen failed");
    return stream;
}

long read_chunk(int fd, char* chunk, std::size_t size)
{
    return _read(fd, chunk, static_cast<unsigned>(size));
}

bool rewind_descriptor(int fd)
{
    return _lseeki64(fd, 0, SEEK_SET) == 0;
}

void close_descriptor(int fd)
{
    _close(fd);
}

void set_time_zone(const char* zone)
{
    _putenv_s("TZ", zone);
}
