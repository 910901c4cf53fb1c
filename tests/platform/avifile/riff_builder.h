// Builds small AVI files byte by byte, for the cases ffmpeg will not write: hostile sizes and
// counts, missing formats, zero scales.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace riff {

using Bytes = std::vector<std::uint8_t>;

// Writes little-endian: 0x12345678 appends 78 56 34 12.
inline void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}
// Writes the low byte first, as Put32 does.
inline void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Copies exactly four chars with no check for a terminator, so tag must point to at least four
// bytes. "\0\0\0\0" gives four zero bytes.
inline void PutTag(Bytes& b, const char* tag) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<std::uint8_t>(tag[i]));
    }
}

// A chunk with its id, size (the real one unless given) and data, padded to even length.
inline Bytes Chunk(const char* id, const Bytes& data, long long claimedSize = -1) {
    Bytes b;
    PutTag(b, id);
    // A claimedSize can disagree with the data actually written, so a reader that trusts it reads
    // past or short of the chunk.
    Put32(b, claimedSize < 0 ? static_cast<std::uint32_t>(data.size())
                             : static_cast<std::uint32_t>(claimedSize));
    b.insert(b.end(), data.begin(), data.end());
    // The pad byte is not counted in the size field: 5 data bytes give 8 + 5 + 1 = 14 bytes, with
    // 5 in the field.
    if (data.size() & 1) {
        b.push_back(0);
    }
    return b;
}
// The size field covers the 4-byte type tag and every child. With id "RIFF" this is the file's
// outer chunk.
inline Bytes List(const char* type, const std::vector<Bytes>& children, const char* id = "LIST") {
    Bytes data;
    PutTag(data, type);
    for (const auto& c : children) {
        data.insert(data.end(), c.begin(), c.end());
    }
    return Chunk(id, data);
}

// Fourteen 32-bit fields, 56 bytes. Only the frame time, flags, stream count, width and height are
// nonzero.
inline Bytes MainHeader(std::uint32_t streams, std::uint32_t width, std::uint32_t height) {
    Bytes b;
    Put32(b, 100000);  // 10 frames a second
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0x10);  // has index
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, streams);
    Put32(b, 0);
    Put32(b, width);
    Put32(b, height);
    for (int i = 0; i < 4; ++i) {
        Put32(b, 0);
    }
    return b;
}

// 56 bytes: the type and handler tags, flags, two 16-bit fields, eight 32-bit fields, then a frame
// rectangle from (0,0) to (w,h) in 16-bit values.
inline Bytes StreamHeader(const char* type, const char* handler, std::uint32_t scale,
                          std::uint32_t rate, std::uint32_t start, std::uint32_t length,
                          std::uint32_t sampleSize, std::int16_t w, std::int16_t h) {
    Bytes b;
    PutTag(b, type);
    PutTag(b, handler);
    Put32(b, 0);
    Put16(b, 0);
    Put16(b, 0);
    Put32(b, 0);
    Put32(b, scale);
    Put32(b, rate);
    Put32(b, start);
    Put32(b, length);
    Put32(b, 0);
    Put32(b, 0xFFFFFFFF);
    Put32(b, sampleSize);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, static_cast<std::uint16_t>(w));
    Put16(b, static_cast<std::uint16_t>(h));
    return b;
}

// BITMAPINFOHEADER of an uncompressed picture.
inline Bytes BitmapHeader(std::int32_t w, std::int32_t h, std::uint16_t bits) {
    Bytes b;
    // The header's own size. The whole header is 40 bytes, with compression and image size left 0.
    Put32(b, 40);
    Put32(b, static_cast<std::uint32_t>(w));
    Put32(b, static_cast<std::uint32_t>(h));
    Put16(b, 1);
    Put16(b, bits);
    Put32(b, 0);
    Put32(b, 0);
    for (int i = 0; i < 4; ++i) {
        Put32(b, 0);
    }
    return b;
}

// A file with one uncompressed 24-bit video stream of the given frames (each w x h) and an
// idx1 whose entry count can be overstated.
inline Bytes UncompressedAvi(std::int32_t w, std::int32_t h, const std::vector<Bytes>& frames,
                             std::uint32_t scale = 1, std::uint32_t rate = 10,
                             long long idx1ClaimedSize = -1, std::int32_t bitmapHeight = 0,
                             std::uint16_t bits = 24, const Bytes& palette = {}) {
    // A bitmapHeight of 0 means h. A nonzero value, e.g. -4, changes only the height in strf,
    // while avih and strh keep h.
    Bytes format = BitmapHeader(w, bitmapHeight ? bitmapHeight : h, bits);
    // The palette bytes follow the header inside strf.
    format.insert(format.end(), palette.begin(), palette.end());
    const Bytes hdrl = List(
        "hdrl",
        {Chunk("avih", MainHeader(1, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h))),
         List("strl", {Chunk("strh", StreamHeader("vids", "\0\0\0\0", scale, rate, 0,
                                                  static_cast<std::uint32_t>(frames.size()), 0,
                                                  static_cast<std::int16_t>(w),
                                                  static_cast<std::int16_t>(h))),
                       Chunk("strf", format)})});
    std::vector<Bytes> chunks;
    Bytes index;
    // Index offsets count from the start of the movi list's data, whose first 4 bytes are the
    // "movi" tag, so the first chunk is at 4. A 96-byte frame makes a 104-byte chunk, so the next
    // entry is at 108.
    std::uint32_t offset = 4;
    for (const auto& f : frames) {
        chunks.push_back(Chunk("00db", f));
        PutTag(index, "00db");
        Put32(index, 0x10);
        Put32(index, offset);
        // The index records the data size without the pad byte, the same value the chunk's size
        // field holds.
        Put32(index, static_cast<std::uint32_t>(f.size()));
        offset += static_cast<std::uint32_t>(chunks.back().size());
    }
    const Bytes movi = List("movi", chunks);
    // Only idx1's size field can be overstated. The entries it holds are always real.
    return List("AVI ", {hdrl, movi, Chunk("idx1", index, idx1ClaimedSize)}, "RIFF");
}

// A tiny file of `streams` uncompressed 24-bit video streams that each announce a w x h picture
// but hold one chunk of a few bytes.
inline Bytes ManyVideoStreamsAvi(int streams, std::int32_t w, std::int32_t h) {
    std::vector<Bytes> headers = {
        Chunk("avih", MainHeader(static_cast<std::uint32_t>(streams), static_cast<std::uint32_t>(w),
                                 static_cast<std::uint32_t>(h)))};
    std::vector<Bytes> chunks;
    Bytes index;
    std::uint32_t offset = 4;
    // The same strl is copied for every stream. Each claims one frame of a w x h 24-bit picture.
    const Bytes strl =
        List("strl", {Chunk("strh", StreamHeader("vids", "DIB ", 1, 10, 0, 1, 0, 0, 0)),
                      Chunk("strf", BitmapHeader(w, h, 24))});
    for (int i = 0; i < streams; ++i) {
        headers.push_back(strl);
        // The id uses two decimal digits of i: stream 12 gives "12db". From stream 100 on, the ids
        // repeat ("00db" again).
        const char id[5] = {static_cast<char>('0' + i / 10 % 10), static_cast<char>('0' + i % 10),
                            'd', 'b', '\0'};
        // 24 bytes, far short of w x h x 3. Each chunk is 32 bytes, so the offsets run 4, 36, 68
        // and so on.
        chunks.push_back(Chunk(id, Bytes(24, 0x80)));
        PutTag(index, id);
        Put32(index, 0x10);
        Put32(index, offset);
        Put32(index, 24);
        offset += static_cast<std::uint32_t>(chunks.back().size());
    }
    return List("AVI ", {List("hdrl", headers), List("movi", chunks), Chunk("idx1", index)},
                "RIFF");
}

}  // namespace riff
