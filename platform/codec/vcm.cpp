// Codec registration on the codec list file of the system root, codecs served by libavcodec.
#include "platform/codec/vcm.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/ffmpeg/avptr.h"
#include "platform/kernel/kernel.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Keeps the codec list as a profile file and answers ICInfo, ICInstall, ICRemove and the
// compression dialog's look-ups from it. Every reader goes through ReadList, which first runs
// SeedList so that a missing or older list is filled from kKnownCodecs, and then parses the
// [drivers32] section into ListEntry records. Look-ups match the type in lower case and the
// handler with letter case ignored. Describe turns an entry into names and flags by asking
// libavcodec about the encoder that EncoderOf picks. Writes go straight to the file through the
// profile calls, and nothing is cached between calls.
constexpr const char* kListFile = "codecs.ini";
constexpr const char* kListSection = "drivers32";
// A driver with this prefix names its libavcodec encoder outright, so "avcodec:ffv1" is served by
// ffv1.
constexpr std::string_view kAvcodecDriver = "avcodec:";

// A handler code and the libavcodec encoder it stands for.
struct KnownCodec {
    // Kept in upper case, because KnownByHandler compares it with an upper-cased code.
    FOURCC handler;
    const char* encoder;
    // Copied into ICINFO's szName, which holds 15 characters: "Ut Video YUV422" is exactly 15.
    const char* shortName;
};

// Handler codes, letter case ignored, with their encoders. The codecs a system root is given
// come first, one entry per handler code, in the generations of the codec pack they came with
// (see SeedList); the aliases after them are understood but never installed by us.
constexpr std::array kKnownCodecs{
    KnownCodec{MakeFourCC('M', 'J', 'P', 'G'), "mjpeg", "MJPEG"},
    KnownCodec{MakeFourCC('H', 'F', 'Y', 'U'), "huffyuv", "HuffYUV"},
    KnownCodec{MakeFourCC('F', 'F', 'V', '1'), "ffv1", "FFV1"},
    KnownCodec{MakeFourCC('F', 'M', 'P', '4'), "mpeg4", "MPEG-4"},
    KnownCodec{MakeFourCC('D', 'I', 'B', ' '), "rawvideo", "Uncompressed"},
    KnownCodec{MakeFourCC('M', 'S', 'V', 'C'), "msvideo1", "Video 1"},
    // Generation 2: the lossless codecs of tape archives and H.264.
    KnownCodec{MakeFourCC('F', 'F', 'V', 'H'), "ffvhuff", "FFVHuff"},
    KnownCodec{MakeFourCC('U', 'L', 'R', 'G'), "utvideo", "Ut Video RGB"},
    KnownCodec{MakeFourCC('U', 'L', 'Y', '2'), "utvideo", "Ut Video YUV422"},
    KnownCodec{MakeFourCC('M', 'A', 'G', 'Y'), "magicyuv", "MagicYUV"},
    KnownCodec{MakeFourCC('H', '2', '6', '4'), "libx264", "H.264"},
    // Aliases.
    KnownCodec{MakeFourCC('X', 'V', 'I', 'D'), "mpeg4", "MPEG-4"},
    KnownCodec{MakeFourCC('D', 'I', 'V', 'X'), "mpeg4", "MPEG-4"},
    KnownCodec{MakeFourCC('D', 'X', '5', '0'), "mpeg4", "MPEG-4"},
    KnownCodec{MakeFourCC('M', 'P', '4', 'V'), "mpeg4", "MPEG-4"},
    KnownCodec{MakeFourCC('C', 'R', 'A', 'M'), "msvideo1", "Video 1"},
    KnownCodec{MakeFourCC('R', 'G', 'B', ' '), "rawvideo", "Uncompressed"},
    KnownCodec{MakeFourCC('R', 'A', 'W', ' '), "rawvideo", "Uncompressed"},
    KnownCodec{MakeFourCC('U', 'L', 'Y', '0'), "utvideo", "Ut Video YUV420"},
    KnownCodec{MakeFourCC('X', '2', '6', '4'), "libx264", "H.264"},
    KnownCodec{MakeFourCC('A', 'V', 'C', '1'), "libx264", "H.264"},
};
// The end of each generation of installed codecs in kKnownCodecs.
constexpr std::array<std::size_t, 2> kGenerationEnd{6, 11};
// Where the list notes the generation it was last given (a section of its own, so that the
// drivers32 section holds codecs only).
constexpr const char* kPackSection = "codec pack";
constexpr const char* kPackKey = "Generation";

// Upper-cases each of the four bytes on its own; bytes that are not letters, such as the space of
// 'DIB ', stay as they are.
FOURCC UpperFourCC(FOURCC code) {
    FOURCC out = 0;
    for (int i = 0; i < 4; ++i) {
        auto c = static_cast<unsigned char>((code >> (8 * i)) & 0xFF);
        out |= static_cast<FOURCC>(std::toupper(c)) << (8 * i);
    }
    return out;
}

FOURCC LowerFourCC(FOURCC code) {
    FOURCC out = 0;
    for (int i = 0; i < 4; ++i) {
        auto c = static_cast<unsigned char>((code >> (8 * i)) & 0xFF);
        out |= static_cast<FOURCC>(std::tolower(c)) << (8 * i);
    }
    return out;
}

// "MJP" -> 'MJP ' : short codes are padded with spaces, as the key's trailing blanks are lost.
bool ParseFourCC(std::string_view text, FOURCC& out) {
    // A key longer than four characters cannot be a code, so it is rejected rather than cut.
    if (text.empty() || text.size() > 4) {
        return false;
    }
    std::array<char, 4> c{' ', ' ', ' ', ' '};
    std::copy(text.begin(), text.end(), c.begin());
    out = MakeFourCC(c[0], c[1], c[2], c[3]);
    return true;
}

// Builds the list key from the type in upper case and the handler without trailing spaces, so
// ICTYPE_VIDEO with 'DIB ' gives "VIDC.DIB", which ParseFourCC pads back to 'DIB '.
std::string KeyOf(FOURCC type, FOURCC handler) {
    std::string handlerText = VcmFourCCText(handler);
    while (!handlerText.empty() && handlerText.back() == ' ') {
        handlerText.pop_back();
    }
    return VcmFourCCText(UpperFourCC(type)) + "." + handlerText;
}

// One parsed line of [drivers32]; the handler keeps the letter case it had in the file.
struct ListEntry {
    FOURCC type = 0;  // lower case
    FOURCC handler = 0;
    std::string driver;
};

std::string ListFilePath() {
    std::array<char, MAX_PATH + 1> dir{};
    UINT n = GetWindowsDirectoryA(dir.data(), static_cast<UINT>(dir.size()));
    // Empty when the directory cannot be had or does not fit the buffer; SeedList then does
    // nothing.
    if (n == 0 || n >= dir.size()) {
        return {};
    }
    return std::string(dir.data(), n) + "/" + kListFile;
}

std::string EncoderAvailable(const char* name) {
    // Gives the name back when this libavcodec has an encoder by that name, else an empty string,
    // so callers test availability with empty().
    return avcodec_find_encoder_by_name(name) ? std::string(name) : std::string();
}

// A new system root starts with the codecs this machine's libavcodec can encode. A list made
// by an earlier generation gets the codecs added since, once, as a codec pack's installer would
// add them; codecs the user removed from earlier generations stay removed.
void SeedList() {
    std::string path = ListFilePath();
    if (path.empty()) {
        return;
    }
    const bool exists = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    // A list without a note is of the first generation.
    const UINT had = exists ? GetPrivateProfileIntA(kPackSection, kPackKey, 1, kListFile) : 0;
    // With no file, had is 0 and entries 0 to 10 are written; a list without a note (had 1) gets
    // entries 6 to 10; a list noted 2 or higher is left alone.
    if (had >= kGenerationEnd.size()) {
        return;
    }
    const std::size_t from = had == 0 ? 0 : kGenerationEnd[had - 1];
    for (std::size_t i = from; i < kGenerationEnd.back(); ++i) {
        const KnownCodec& codec = kKnownCodecs[i];
        // A codec whose encoder is missing is skipped, and because the note below is still
        // written, it is not offered again.
        if (EncoderAvailable(codec.encoder).empty()) {
            continue;
        }
        std::string driver = std::string(kAvcodecDriver) + codec.encoder;
        WritePrivateProfileStringA(kListSection, KeyOf(ICTYPE_VIDEO, codec.handler).c_str(),
                                   driver.c_str(), kListFile);
    }
    // Also when nothing was offered: the list is not seeded again later.
    WritePrivateProfileStringA(kPackSection, kPackKey,
                               std::to_string(kGenerationEnd.size()).c_str(), kListFile);
}

// Every well-formed "tttt.hhhh=driver" line of the list, in file order.
std::vector<ListEntry> ReadList() {
    // Seeding first means a fresh system root already lists the default codecs on the very first
    // call.
    SeedList();
    std::vector<char> buffer(4096);
    DWORD got = 0;
    for (;;) {
        got = GetPrivateProfileSectionA(kListSection, buffer.data(),
                                        static_cast<DWORD>(buffer.size()), kListFile);
        // The call returns the buffer size minus two when the section was cut, so only a smaller
        // result is complete. The buffer grows from 4096 by fourfold steps up to 16 MiB; past
        // that, a cut section is parsed as it is.
        if (got + 2 < buffer.size() || buffer.size() >= (1u << 24)) {
            break;
        }
        buffer.resize(buffer.size() * 4);
    }
    std::vector<ListEntry> entries;
    std::size_t pos = 0;
    while (pos < got) {
        // Lines are NUL-separated; a damaged file can give empty ones, which are skipped.
        std::string_view line(&buffer[pos], strnlen(&buffer[pos], got - pos));
        pos += line.size() + 1;
        std::size_t eq = line.find('=');
        std::string_view key = line.substr(0, eq);
        // A line without '=' keeps an empty driver.
        std::string_view value =
            eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
        std::size_t dot = key.find('.');
        ListEntry entry;
        // Only keys with the dot at position 4 are taken: "VIDC.MJPG" gives 'VIDC' and 'MJPG', and
        // "VIDC.MJP" gives 'MJP '. "VIDEO.MJPG", or a handler of five characters, is skipped.
        if (dot != 4 || !ParseFourCC(key.substr(0, 4), entry.type) ||
            !ParseFourCC(key.substr(5), entry.handler)) {
            continue;
        }
        // Types are stored in lower case so that TypeMatches can compare with == after lowering
        // only the wanted type.
        entry.type = LowerFourCC(entry.type);
        entry.driver = std::string(value);
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool TypeMatches(FOURCC wanted, FOURCC type) {
    // A wanted type of 0 matches every entry.
    return wanted == 0 || LowerFourCC(wanted) == type;
}

const ListEntry* FindEntry(const std::vector<ListEntry>& entries, FOURCC type, FOURCC handler) {
    for (const ListEntry& e : entries) {
        // The first match in file order wins. The returned pointer points into entries and is
        // valid only while that vector lives.
        if (TypeMatches(type, e.type) && UpperFourCC(e.handler) == UpperFourCC(handler)) {
            return &e;
        }
    }
    return nullptr;
}

const KnownCodec* KnownByHandler(FOURCC handler) {
    FOURCC upper = UpperFourCC(handler);
    // A handler of 0 means uncompressed frames and is looked up as 'DIB '.
    if (upper == 0) {
        upper = MakeFourCC('D', 'I', 'B', ' ');
    }
    for (const KnownCodec& codec : kKnownCodecs) {
        if (codec.handler == upper) {
            return &codec;
        }
    }
    return nullptr;
}

std::string EncoderOf(const ListEntry& entry) {
    std::string_view driver(entry.driver);
    // An "avcodec:" driver whose encoder is missing yields an empty string, with no fallback to
    // the handler code.
    if (driver.substr(0, kAvcodecDriver.size()) == kAvcodecDriver) {
        std::string name(driver.substr(kAvcodecDriver.size()));
        return EncoderAvailable(name.c_str());
    }
    // Any other driver is served by the encoder the handler code stands for; for example 'XVID'
    // gives "mpeg4".
    return VcmEncoderForFourCC(entry.handler);
}

void CopyUtf16(char16_t* out, std::size_t capacity, std::string_view text) {
    // At most capacity - 1 characters are copied so that the terminator always fits.
    std::size_t n = std::min(text.size(), capacity - 1);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<unsigned char>(text[i]);  // ASCII names; other bytes kept as Latin-1
    }
    out[n] = u'\0';
}

VcmCodec Describe(const ListEntry& entry, DWORD* flags) {
    VcmCodec codec;
    codec.type = entry.type;
    codec.handler = entry.handler;
    codec.driver = entry.driver;
    codec.name = VcmFourCCText(entry.handler);
    // Cleared first, so a codec without an encoder reports no flags.
    if (flags) {
        *flags = 0;
    }
    std::string encoderName = EncoderOf(entry);
    // Without an encoder, the name stays the handler text and the description stays empty.
    if (encoderName.empty()) {
        return codec;
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName.c_str());
    const KnownCodec* known = KnownByHandler(entry.handler);
    // The table's short name is preferred; codes not in the table show the encoder's own name.
    codec.name = known ? known->shortName : encoder->name;
    codec.description = encoder->long_name ? encoder->long_name : encoder->name;
    if (flags) {
        if (const AVCodecDescriptor* d = avcodec_descriptor_get(encoder->id)) {
            // Lossy encoders get VIDCF_QUALITY, and encoders that are not intra-only get the
            // temporal flags. So libx264 reports all three, and mjpeg, which is lossy and
            // intra-only, reports only VIDCF_QUALITY.
            if (d->props & AV_CODEC_PROP_LOSSY) {
                *flags |= VIDCF_QUALITY;
            }
            if (!(d->props & AV_CODEC_PROP_INTRA_ONLY)) {
                *flags |= VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC;
            }
        }
    }
    return codec;
}

}  // namespace

std::string VcmFourCCText(FOURCC code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // Byte i of the code becomes character i, lowest byte first, so a code made with
        // MakeFourCC('M','J','P','G') reads "MJPG".
        text[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
    }
    return text;
}

extern "C" BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* info) {
    if (!info) {
        return FALSE;
    }
    std::vector<ListEntry> entries = ReadList();
    const ListEntry* found = nullptr;
    // A value below 256 is taken as an index that counts only entries of the wanted type: index 2
    // with ICTYPE_VIDEO gives the third video entry.
    if (fccHandler < 256) {
        DWORD index = 0;
        for (const ListEntry& e : entries) {
            if (TypeMatches(fccType, e.type) && index++ == fccHandler) {
                found = &e;
                break;
            }
        }
    } else {
        found = FindEntry(entries, fccType, fccHandler);
    }
    if (!found) {
        return FALSE;
    }
    // Cleared so that every field this call does not set reads as zero.
    std::memset(info, 0, sizeof(*info));
    info->dwSize = sizeof(ICINFO);
    info->fccType = found->type;
    info->fccHandler = found->handler;
    VcmCodec codec = Describe(*found, &info->dwFlags);
    info->dwVersion = 0;
    info->dwVersionICM = ICVERSION;
    CopyUtf16(info->szName, std::size(info->szName), codec.name);
    CopyUtf16(info->szDescription, std::size(info->szDescription), codec.description);
    CopyUtf16(info->szDriver, std::size(info->szDriver), codec.driver);
    return TRUE;
}

extern "C" BOOL ICInstall(DWORD fccType, DWORD fccHandler, LPARAM lParam, LPSTR /*description*/,
                          UINT flags) {
    // Only flags exactly equal to ICINSTALL_DRIVER pass; the Unicode, function and driver-handle
    // forms are refused.
    if ((flags & ~ICINSTALL_UNICODE) != ICINSTALL_DRIVER || (flags & ICINSTALL_UNICODE) ||
        lParam == 0 || fccType == 0 || fccHandler == 0) {
        return FALSE;
    }
    const char* driver = reinterpret_cast<const char*>(lParam);
    if (*driver == '\0') {
        return FALSE;
    }
    // Seeding must come first. If this write made the file, the file would lack the generation
    // note, and a later SeedList would take it for a first-generation list and add only entries 6
    // to 10, never the first six defaults.
    SeedList();
    return WritePrivateProfileStringA(kListSection, KeyOf(fccType, fccHandler).c_str(), driver,
                                      kListFile);
}

extern "C" BOOL ICRemove(DWORD fccType, DWORD fccHandler, UINT /*flags*/) {
    std::vector<ListEntry> entries = ReadList();
    const ListEntry* found = FindEntry(entries, fccType, fccHandler);
    if (!found || fccType == 0) {
        return FALSE;
    }
    // A null value deletes the key. The key is rebuilt from the entry that was found, so the
    // handler is written in the letter case the list uses.
    return WritePrivateProfileStringA(kListSection, KeyOf(found->type, found->handler).c_str(),
                                      nullptr, kListFile);
}

std::vector<VcmCodec> VcmInstalledCodecs(FOURCC type) {
    std::vector<VcmCodec> codecs;
    for (const ListEntry& e : ReadList()) {
        if (TypeMatches(type, e.type)) {
            // No flags are wanted here, so Describe is given null.
            codecs.push_back(Describe(e, nullptr));
        }
    }
    return codecs;
}

std::string VcmEncoderForFourCC(FOURCC handler) {
    const KnownCodec* known = KnownByHandler(handler);
    // Depends only on the table and this libavcodec, not on the list.
    return known ? EncoderAvailable(known->encoder) : std::string();
}

std::string VcmEncoderName(FOURCC handler) {
    std::vector<ListEntry> entries = ReadList();
    // Only video codecs are searched.
    const ListEntry* found = FindEntry(entries, ICTYPE_VIDEO, handler);
    return found ? EncoderOf(*found) : std::string();
}

BOOL VcmCanCompress(FOURCC handler, const BITMAPINFOHEADER* input) {
    // A negative height marks a top-down bitmap and counts by its absolute value. A zero size, or
    // either side beyond 16384, is refused before any encoder is made.
    if (!input || input->biWidth <= 0 || input->biHeight == 0 || input->biWidth > 16384 ||
        input->biHeight > 16384 || input->biHeight < -16384) {
        return FALSE;
    }
    std::string name = VcmEncoderName(handler);
    if (name.empty()) {
        return FALSE;
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name(name.c_str());
    av::CodecContextPtr context(avcodec_alloc_context3(encoder));
    if (!context) {
        return FALSE;
    }
    context->width = input->biWidth;
    context->height = input->biHeight < 0 ? -input->biHeight : input->biHeight;
    // Encoders need a time base to open; 1/25 s is given here.
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    // Input is converted on the capture side, so the encoder's first listed pixel format is used,
    // or BGR24 when it lists none.
    context->pix_fmt = encoder->pix_fmts ? encoder->pix_fmts[0] : AV_PIX_FMT_BGR24;
    // Lets encoders that are marked experimental open as well.
    context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    // Opening is the test itself: TRUE only when avcodec_open2 accepts this size.
    return avcodec_open2(context.get(), encoder, nullptr) == 0 ? TRUE : FALSE;
}
