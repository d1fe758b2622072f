// SPDX-License-Identifier: MIT
#include "test_support.h"

#include "tp_format.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

// Builds the inputs that tests feed to the programs and reads back what came out: scratch
// directories, whole files as byte strings, and .tp data in its narrow and wide layouts. The
// encoders put bytes together by shifts, so the host's byte order has no part in the result. The
// decoders take entries from the length of the data and leave the stored count to functions of
// their own. Descriptor reading rests on read_chunk and rewind_descriptor.
scratch_dir::scratch_dir()
{
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = std::filesystem::temp_directory_path() / ("tptest-" + std::to_string(entropy()));
        // True only when this call made the directory: a name already taken draws another number,
        // while other errors throw at once.
        if (std::filesystem::create_directory(path))
            return;
    }
    throw std::runtime_error("no scratch directory");
}

scratch_dir::~scratch_dir()
{
    // With an error code given, a failed removal is not thrown out of the destructor, which would
    // end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream failed too, so this one check covers both steps.
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string descriptor_bytes(int fd)
{
    // Needs a seekable descriptor; its position is left where reading stopped.
    if (!rewind_descriptor(fd))
        throw std::runtime_error("lseek failed");
    return bytes_to_end(fd);
}

std::string bytes_to_end(int fd)
{
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const long got = read_chunk(fd, chunk, sizeof chunk);
        // A short read goes round again. End and failure both stop here, with the bytes gathered
        // so far.
        if (got <= 0)
            return bytes;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

bool file_exists(const std::string& path)
{
    std::error_code ignored;
    // The link itself is looked at, so a dangling symbolic link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::string test_name(const std::string& description)
{
    std::string name;
    // isalnum is undefined for negative values, hence the cast. "a-b c" becomes "a_b_c", and so
    // would "a b-c".
    for (const char c : description)
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
    return name;
}

std::string random_text(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    // A first draw below 24 of 256 gives a form feed; otherwise a second draw picks the byte,
    // which may itself be 12.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
        text.push_back(static_cast<char>(byte(generator) < 24 ? '\f' : byte(generator)));
    return text;
}

std::string bytes_of(std::initializer_list<int> values)
{
    std::string bytes;
    for (const int value : values)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

// The count is written as given, not taken from `entries`, so the two can disagree. A count of
// 0x0102 is stored as 02 01.
std::string tp_file_bytes(std::uint16_t count, const std::vector<std::uint32_t>& entries)
{
    std::string bytes;
    bytes.push_back(static_cast<char>(count & 0xFF));
    bytes.push_back(static_cast<char>(count >> 8));
    for (const std::uint32_t entry : entries)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((entry >> shift) & 0xFF));
    return bytes;
}

namespace {

void append_little_endian(std::string& bytes, std::uint64_t value, int size)
{
    for (int k = 0; k < size; ++k)
        bytes.push_back(static_cast<char>((value >> (8 * k)) & 0xFFU));
}

std::uint64_t little_endian_at(const std::string& bytes, std::size_t at)
{
    std::uint64_t value = 0;
    // Goes from the highest byte down; the cast stops bytes above 0x7F from sign-extending. The
    // caller ensures that eight bytes follow `at`.
    for (std::size_t k = 8; k > 0; --k)
        value = value << 8U | static_cast<unsigned char>(bytes[at + k - 1]);
    return value;
}

}  // namespace

std::string wide_tp_file_bytes(const std::vector<std::uint64_t>& entries)
{
    // The length is given because the literal starts with NULs: without it the string would be
    // empty.
    std::string bytes("\0\0TPWIDE", 8);
    append_little_endian(bytes, entries.size(), 8);
    for (const std::uint64_t entry : entries)
        append_little_endian(bytes, entry, 8);
    return bytes;
}

std::uint64_t wide_tp_file_count(const std::string& bytes)
{
    // The size check comes first, so that the count at bytes 8 to 15 can be read.
    if (bytes.size() < 16 || bytes.compare(0, 8, std::string("\0\0TPWIDE", 8)) != 0)
        throw std::runtime_error("no wide header in a file of " + std::to_string(bytes.size()) + " bytes");
    return little_endian_at(bytes, 8);
}

std::vector<std::uint64_t> wide_tp_file_entries(const std::string& bytes)
{
    std::vector<std::uint64_t> entries;
    entries.reserve(bytes.size() / 8);
    // The header's count is not consulted, and an incomplete last entry is dropped: 30 bytes give
    // one entry, at 16.
    for (std::size_t at = 16; at + 8 <= bytes.size(); at += 8)
        entries.push_back(little_endian_at(bytes, at));
    return entries;
}

std::uint16_t tp_file_count(const std::string& bytes)
{
    if (bytes.size() < 2)
        throw std::runtime_error("no count in a .tp file of " + std::to_string(bytes.size()) + " bytes");
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0])
                                      | static_cast<unsigned char>(bytes[1]) << 8);
}

std::vector<std::uint32_t> tp_file_entries(const std::string& bytes)
{
    std::vector<std::uint32_t> entries;
    entries.reserve(bytes.size() / 4);
    // Here too the length decides, not the stored count.
    for (std::size_t at = count_size; at + entry_size <= bytes.size(); at += entry_size)
        entries.push_back(entry_value(reinterpret_cast<const unsigned char*>(&bytes[at])));
    return entries;
}

std::vector<std::string> directory_entries(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> markdown_documents(const std::filesystem::path& source)
{
    std::vector<std::string> documents = {"README.md"};
    for (const std::string& name : directory_entries(source / "docs")) {
        if (name.ends_with(".md"))
            documents.push_back("docs/" + name);
    }
    return documents;
}

std::string stream_text(std::FILE* stream)
{
    // Text still in the stdio buffer would be missing from what the descriptor reads.
    std::fflush(stream);
    return descriptor_bytes(fileno(stream));
}

std::string string_at(const std::string& text, std::uint32_t position)
{
    // In "ab\fcd", position 1 gives "b". A position equal to the size gives an empty string; one
    // beyond it makes substr throw.
    const std::size_t end = text.find('\f', position);
    return text.substr(position, end == std::string::npos ? std::string::npos : end - position);
}

std::string strings_through(const std::string& text, const std::vector<std::uint32_t>& entries)
{
    std::string shown;
    // Entries 3 and 0 of "ab\fcd" give "cd\fab", with no form feed at the end.
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // Appended apart: GCC 12 at -O3 sees an overlap that cannot be in "\f" + a string.
        if (k > 0)
            shown += '\f';
        shown += string_at(text, entries[k]);
    }
    return shown;
}
