// SPDX-License-Identifier: MIT
// omfpeek-walk: the benchmark's baseline, the least work any OMF dumper must do.
//
// It walks a file as OMF records and does nothing else: zero bytes between
// records are passed over, each record's type byte and 16-bit length are read,
// every byte of the record is summed for the checksum test, and a library
// header (0xF0) moves the end of the data to the dictionary offset in its
// contents, so that the dictionary is never walked as records. It prints one
// line: records seen, bytes walked, checksum mismatches.
//
// The framing follows omfpeek's reader, so that both walk the same bytes:
// - a record starting at S ends with its checksum byte at S + length + 2 and
//   the next one starts at S + length + 3, whatever its checksum;
// - bytes at or past the end of the data read as 0 (a record cut off by the
//   end is finished on zeros and checked like any other);
// - a library header consumes 8 field bytes and then (length - 8) mod 65536
//   more, and is not checked; the library trailer (0xF1) is summed but not
//   checked; neither is exempt from the walk;
// - the dictionary offset is a signed 32-bit limit: one with the top bit set
//   ends the data at once, one at or below the current position ends it at the
//   next record.
//
// The file is read with 64 KiB positioned reads into one static buffer; the
// per-byte work is two tight loops over that buffer (a word-at-a-time scan for
// the next non-zero byte, and a byte sum the compiler vectorises). No access
// ever leaves the buffer's filled part, whatever the input.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::int64_t block_size = 64 * 1024;

struct walk_state {
    int fd = -1;
    std::int64_t file_size = 0;
    // The data ends here: the smaller of the file's length and the current
    // dictionary offset. Nothing at or past it is read.
    std::int64_t limit = 0;
    // buffer[0 .. fill) holds the file's bytes from offset base.
    std::int64_t base = 0;
    std::int64_t fill = 0;
    std::uint64_t records = 0;
    std::uint64_t walked = 0;
    std::uint64_t mismatches = 0;
    alignas(64) unsigned char buffer[block_size];
};

walk_state w;

// Reads the block that starts at offset pos. On end of file or a read error
// the data ends at pos, so the caller sees pos >= limit and stops.
[[gnu::noinline]] bool refill(std::int64_t pos)
{
    w.base = pos;
    w.fill = 0;
    for (;;) {
        ssize_t got = pread(w.fd, w.buffer, block_size, pos);
        if (got > 0) {
            w.fill = got;
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        w.limit = pos;
        return false;
    }
}

// The byte at offset pos, 0 at or past the end of the data. Only used for the
// three framing bytes and the dictionary offset, always moving forward.
inline unsigned byte_at(std::int64_t pos)
{
    if (pos >= w.limit) return 0;
    if (pos < w.base || pos >= w.base + w.fill) {
        if (!refill(pos)) return 0;
    }
    ++w.walked;
    return w.buffer[pos - w.base];
}

inline unsigned char sum_bytes(const unsigned char* p, std::int64_t n)
{
    // An 8-bit accumulator is exactly the checksum arithmetic (mod 256) and
    // lets the compiler add 16 or 32 bytes per instruction.
    unsigned char sum = 0;
    for (std::int64_t i = 0; i < n; ++i) sum = static_cast<unsigned char>(sum + p[i]);
    return sum;
}

// Sums the bytes of [from, to), clipped to the end of the data.
inline unsigned char sum_span(std::int64_t from, std::int64_t to)
{
    unsigned char sum = 0;
    for (;;) {
        std::int64_t stop = to < w.limit ? to : w.limit;
        if (from >= stop) return sum;
        if (from < w.base || from >= w.base + w.fill) {
            if (!refill(from)) return sum;
        }
        std::int64_t window_end = w.base + w.fill;
        std::int64_t upto = stop < window_end ? stop : window_end;
        sum = static_cast<unsigned char>(sum + sum_bytes(w.buffer + (from - w.base), upto - from));
        w.walked += static_cast<std::uint64_t>(upto - from);
        from = upto;
    }
}

inline const unsigned char* skip_zeros(const unsigned char* p, const unsigned char* end)
{
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return p + (std::countr_zero(word) >> 3);
            else
                return p + (std::countl_zero(word) >> 3);
        }
        p += 8;
    }
    while (p < end && *p == 0) ++p;
    return p;
}

// Passes over zero bytes from pos. Returns the offset of the next non-zero
// byte, or a value >= w.limit when the data ends first.
inline std::int64_t next_record(std::int64_t pos)
{
    for (;;) {
        if (pos >= w.limit) return pos;
        if (pos < w.base || pos >= w.base + w.fill) {
            if (!refill(pos)) return pos;
        }
        std::int64_t window_end = w.base + w.fill;
        std::int64_t stop = w.limit < window_end ? w.limit : window_end;
        const unsigned char* p = w.buffer + (pos - w.base);
        const unsigned char* q = skip_zeros(p, w.buffer + (stop - w.base));
        w.walked += static_cast<std::uint64_t>(q - p);
        pos += q - p;
        if (pos < stop) return pos;
    }
}

void walk()
{
    std::int64_t pos = 0;
    for (;;) {
        pos = next_record(pos);
        if (pos >= w.limit) return;
        std::int64_t start = pos;
        unsigned type = w.buffer[start - w.base];
        ++w.walked;
        unsigned lo = byte_at(start + 1);
        unsigned hi = byte_at(start + 2);
        unsigned length = lo | hi << 8;
        ++w.records;

        if (type == 0xF0) {
            std::uint32_t dict = 0;
            for (int i = 0; i < 4; ++i) dict |= static_cast<std::uint32_t>(byte_at(start + 3 + i)) << (8 * i);
            // Flags word: read before the limit moves, like the other fields.
            sum_span(start + 7, start + 11);
            // Once the data has ended it stays ended: a header cut off by the
            // end cannot move the limit out again.
            if (start + 11 > w.limit) return;
            if (dict & 0x80000000u)
                w.limit = 0;
            else if (static_cast<std::int64_t>(dict) < w.file_size)
                w.limit = dict;
            else
                w.limit = w.file_size;
            std::int64_t next = start + 11 + ((length - 8) & 0xFFFF);
            sum_span(start + 11, next);
            pos = next;
            continue;
        }

        std::int64_t next = start + 3 + length;
        unsigned sum = (type + lo + hi + sum_span(start + 3, next)) & 0xFF;
        if (sum != 0 && type != 0xF1) ++w.mismatches;
        pos = next;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    w.fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (w.fd < 0 || fstat(w.fd, &st) != 0) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", argv[0], argv[1], std::strerror(errno));
        return 2;
    }
    w.file_size = st.st_size;
    w.limit = w.file_size;
    walk();
    close(w.fd);
    std::printf("%llu records, %llu bytes walked, %llu checksum mismatches\n",
                static_cast<unsigned long long>(w.records), static_cast<unsigned long long>(w.walked),
                static_cast<unsigned long long>(w.mismatches));
    return 0;
}
