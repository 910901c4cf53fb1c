/*
 * Loads the message catalogue, the CStrMsg section of the settings file, into a table that maps
 * message ids to texts, and hands texts out by id. CStrTable::Load reads the whole section into
 * one buffer, checks its size against the section's own BUFFER key, then matches each row of the
 * key table against the lines. CStrMsg loads one process-wide table at its first construction;
 * GetText and MsgBox then read from it, and an id outside the key table or absent from the file
 * yields an empty text.
 */
#include "app/strmsg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "app/vidorraapp.h"
#include "platform/dialogs/msgbox.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/textcodec.h"

namespace {

// The catalogue's key table, in its fixed order; the last row terminates it.
constexpr std::array<KeyEntry, 75> kCatalogueKeys{{
    {MSG_APLICATION_NAME, "MSG_APLICATION_NAME"},
    {MSG_TV_MONITOR_NAME, "MSG_TV_MONITOR_NAME,"},
    {MSG_CAPTION_CONFIG, "MSG_CAPTION_CONFIG"},
    {MSG_CAPTION_CONFIG_INPUTRESOURCE, "MSG_CAPTION_CONFIG_INPUTRESOURCE"},
    {MSG_CAPTION_CONFIG_VIDEO, "MSG_CAPTION_CONFIG_VIDEO"},
    {MSG_CAPTION_CONFIG_SOUND, "MSG_CAPTION_CONFIG_SOUND"},
    {MSG_CAPTION_CONFIG_OTHER, "MSG_CAPTION_CONFIG_OTHER"},
    {MSG_CONFIG_INPUT_SRC_LBL, "MSG_CONFIG_INPUT_SRC_LBL"},
    {MSG_CONFIG_INPUT_SRC_1, "MSG_CONFIG_INPUT_SRC_1"},
    {MSG_CONFIG_INPUT_SRC_2, "MSG_CONFIG_INPUT_SRC_2"},
    {MSG_CONFIG_INPUT_SRC_3, "MSG_CONFIG_INPUT_SRC_3"},
    {MSG_CONFIG_INPUT_FORMAT_LBL, "MSG_CONFIG_INPUT_FORMAT_LBL"},
    {MSG_CONFIG_INPUT_SOUND_LBL, "MSG_CONFIG_INPUT_SOUND_LBL"},
    {MSG_CONFIG_INPUT_SOUND_MON, "MSG_CONFIG_INPUT_SOUND_MON"},
    {MSG_CONFIG_INPUT_SOUND_STE, "MSG_CONFIG_INPUT_SOUND_STE"},
    {MSG_CONFIG_INPUT_SOUND_NON, "MSG_CONFIG_INPUT_SOUND_NON"},
    {IDC_CHNGE_AUDIO_SOURCE, "IDC_CHNGE_AUDIO_SOURCE"},
    {MSG_CONFIG_AUDIO_CONFIG, "MSG_CONFIG_AUDIO_CONFIG"},
    {IDC_CHNGE_SOURCE, "IDC_CHNGE_SOURCE"},
    {IDC_LBL_INPUT_AUDIO_SOURCE, "IDC_LBL_INPUT_AUDIO_SOURCE"},
    {0x10000041, "MSG_CONFIG_VIDEO_FORMAT_1"},
    {0x10000042, "MSG_CONFIG_VIDEO_FORMAT_2"},
    {0x10000043, "MSG_CONFIG_VIDEO_FORMAT_3"},
    {0x10000044, "MSG_CONFIG_VIDEO_FORMAT_4"},
    {0x10000045, "MSG_CONFIG_VIDEO_FORMAT_5"},
    {0x10000046, "MSG_CONFIG_VIDEO_FORMAT_6"},
    {0x10000047, "MSG_CONFIG_VIDEO_FORMAT_7"},
    {0x10000048, "MSG_CONFIG_VIDEO_FORMAT_8"},
    {IDC_VIDEO_CONFIG, "IDC_VIDEO_CONFIG"},
    {IDC_VIDEO_COMPRESSION, "IDC_VIDEO_COMPRESSION"},
    {MSG_CONFIG_VIDEO_LBL_VIDEO_FRAME_RATE, "MSG_CONFIG_VIDEO_LBL_VIDEO_FRAME_RATE"},
    {MSG_CONFIG_VIDEO_LBL_VIDEO_MAX_TIME, "MSG_CONFIG_VIDEO_LBL_VIDEO_MAX_TIME"},
    {MSG_CONFIG_VIDEO_LBL_REC_FILE, "MSG_CONFIG_VIDEO_LBL_REC_FILE"},
    {MSG_CONFIG_VIDEO_BTN_REC_FILENAME, "MSG_CONFIG_VIDEO_BTN_REC_FILENAME"},
    {MSG_CONFIG_VIDEO_LBL_REC_METHOD, "MSG_CONFIG_VIDEO_LBL_REC_METHOD"},
    {MSG_CONFIG_VIDEO_CH_REC_METHOD_HD, "MSG_CONFIG_VIDEO_CH_REC_METHOD_HD"},
    {MSG_CONFIG_VIDEO_CH_REC_METHOD_MEM, "MSG_CONFIG_VIDEO_CH_REC_METHOD_MEM"},
    {MSG_CONFIG_VIDEO_CH_LIMIT_2GB, "MSG_CONFIG_VIDEO_CH_LIMIT_2GB"},
    {MSG_CONFIG_VIDEO_CH_DEINTERLACE, "MSG_CONFIG_VIDEO_CH_DEINTERLACE"},
    {IDC_LBL_AUDIO_SET, "IDC_LBL_AUDIO_SET"},
    {MSG_CONFIG_OTHER_LBL_OTHER_MOVIE, "MSG_CONFIG_OTHER_LBL_OTHER_MOVIE"},
    {MSG_CONFIG__LBL_OTHER_SNAP, "MSG_CONFIG__LBL_OTHER_SNAP"},
    {MSG_CONFIG_OTHER_RD_OVERLAY, "MSG_CONFIG_OTHER_RD_OVERLAY"},
    {MSG_CONFIG_RD_PREVIEW, "MSG_CONFIG_RD_PREVIEW"},
    {MSG_CONFIG_RD_SNAP_BITMAP, "MSG_CONFIG_RD_SNAP_BITMAP"},
    {MSG_CONFIG_RD_SNAP_CLIP, "MSG_CONFIG_RD_SNAP_CLIP"},
    {IDC_ENABLE_CAPTURE, "IDC_ENABLE_CAPTURE"},
    {ERR_NOT_EXIST_FILENAME, "ERR_NOT_EXIST_FILENAME"},
    {IDC_BRIGHTNESS, "IDC_BRIGHTNESS"},
    {IDC_SATURATION, "IDC_SATURATION"},
    {IDC_CONTRAST, "IDC_CONTRAST"},
    {IDC_HUE, "IDC_HUE"},
    {IDC_VOLUME, "IDC_VOLUME"},
    {IDC_BTN_MUTE, "IDC_BTN_MUTE"},
    {IDC_DEFAULT, "IDC_DEFAULT"},
    {ERR_MONITOR_CHANGE_VIEW, "ERR_MONITOR_CHANGE_VIEW"},
    {ERR_EMPTY_FILENAME, "ERR_EMPTY_FILENAME"},
    {ERR_EXIST_FILENAME, "ERR_EXIST_FILENAME"},
    {ERR_ANIMATE_OPEN, "ERR_ANIMATE_OPEN"},
    {ERR_ANIMATE_PLAY, "ERR_ANIMATE_PLAY"},
    {ERR_ANIMATE_CLOSE, "ERR_ANIMATE_CLOSE"},
    {ERR_ANIMATE_STOP, "ERR_ANIMATE_STOP"},
    {ERR_NOT_INITIALZE_DRIVER, "ERR_NOT_INITIALZE_DRIVER"},
    {ERR_CONFIG_AUDIO, "ERR_CONFIG_AUDIO"},
    {ERR_TAKE_SNAPSHOT, "ERR_TAKE_SNAPSHOT"},
    {ERR_BITMAP_FILE_EXIST, "ERR_BITMAP_FILE_EXIST"},
    {ERR_DISK_FULL, "ERR_DISK_FULL"},
    {ERR_FILE_SIZE_LIMIT, "ERR_FILE_SIZE_LIMIT"},
    {ERR_NOW_CAPTURING, "ERR_NOW_CAPTURING"},
    {ERR_INVALID_FILENAME, "ERR_INVALID_FILENAME"},
    {ERR_NOT_WRITE_FILE, "ERR_NOT_WRITE_FILE"},
    {ERR_NOT_CAPTURE_WITH_OVERLAY_SIZE, "ERR_NOT_CAPTURE_WITH_OVERLAY_SIZE"},
    {ERR_NOT_CAPTURE_WITH_OVERLAY, "ERR_NOT_CAPTURE_WITH_OVERLAY"},
    {MSG_ENABLE_CAPTURE, "MSG_ENABLE_CAPTURE"},
    {0, "DEFAULT"},
}};

// The process-wide catalogue table and whether it was loaded in this process.
struct Catalogue {
    CStrTable table;
    // Set before the first load is tried, so a load that fails is not tried again in this process.
    bool loaded = false;
};

Catalogue& TheCatalogue() {
    static Catalogue catalogue;
    return catalogue;
}

// First buffer tried for a section; grown by doubling until the section fits.
constexpr DWORD kFirstReadSize = 4096;

}  // namespace

const KeyEntry* CatalogueKeyTable(int* count) {
    // The count includes the terminating row; Load then also matches its key, but GetText never
    // returns id 0.
    if (count) {
        *count = static_cast<int>(kCatalogueKeys.size());
    }
    return kCatalogueKeys.data();
}

int CStrTable::Load(const char* path, const char* section, const KeyEntry* entries, int count) {
    if (!path || !section) {
        return 0;
    }
    // A missing or zero BUFFER key fails at once, leaving any buffer from an earlier load in
    // place.
    const DWORD limit = GetPrivateProfileIntA(section, "BUFFER", 0, path);
    if (limit == 0) {
        return 0;
    }
    auto fail = [this] {
        buffer_.reset();
        bufferSize_ = 0;
        return 0;
    };
    // A limit of 1 or 2 can never pass the final size check, which needs sectionSize + 2 < limit.
    if (limit <= 2) {
        return fail();
    }
    // The limit counts the section as code page 932 does, while the file holds UTF-8, which
    // takes at most three bytes for each code page 932 byte. The buffer therefore grows as far
    // as the section needs, never beyond three times the limit and never to the limit itself
    // when the section is small (a BUFFER of 2000000000 must not allocate 2 GB).
    const ULONGLONG utf8Cap = std::min<ULONGLONG>(static_cast<ULONGLONG>(limit) * 3, 0x7FFFFFF0);
    // For BUFFER=1000 the cap is 3000 and the first read uses 3000 bytes; for BUFFER=2000000000
    // the cap is 0x7FFFFFF0, and reads start at 4096 and double.
    DWORD size = static_cast<DWORD>(std::min<ULONGLONG>(kFirstReadSize, utf8Cap));
    DWORD read = 0;
    for (;;) {
        buffer_ = std::make_unique<char[]>(size);
        bufferSize_ = size;
        read = GetPrivateProfileSectionA(section, buffer_.get(), size, path);
        // GetPrivateProfileSectionA returns size - 2 when the section was cut short, so anything
        // below that means the whole section fitted.
        if (read < size - 2) {
            break;
        }
        // A section that does not fit even at the cap fails.
        if (size >= utf8Cap) {
            return fail();
        }
        size = static_cast<DWORD>(std::min<ULONGLONG>(static_cast<ULONGLONG>(size) * 2, utf8Cap));
    }
    // The load succeeds only when the section, counted as code page 932 counts it (every line
    // with its terminator), is shorter than BUFFER - 2.
    const std::size_t sectionSize =
        vidorra::kernel::Cp932Length(std::string_view(buffer_.get(), read));
    // With BUFFER=100, a section of 97 code page 932 bytes loads and one of 98 fails.
    if (sectionSize + 2 >= limit) {
        return fail();
    }
    // map_ is not emptied first: an id whose key is missing from this section keeps any text an
    // earlier Load on the same table gave it.
    for (int i = 0; i < count && entries; ++i) {
        const KeyEntry& entry = entries[i];
        if (!entry.key) {
            continue;
        }
        const std::string_view key(entry.key);
        const char* line = buffer_.get();
        const char* end = buffer_.get() + read;
        // Each line ends at its null terminator, an empty line ends the list, and no line is read
        // past the bytes returned.
        while (line < end && *line != '\0') {
            const std::string_view text(line, strnlen(line, static_cast<std::size_t>(end - line)));
            line += text.size() + 1;
            const auto equals = text.find('=');
            if (equals == std::string_view::npos) {
                continue;
            }
            // Only the text before the first '=' is the key, so a value may itself contain '=';
            // when a key appears twice, the first line wins.
            if (text.substr(0, equals) == key) {
                map_[entry.id] = std::string(text.substr(equals + 1));
                break;
            }
        }
    }
    return 1;
}

// On a miss, text is left as it was and FALSE is returned.
BOOL CStrTable::Lookup(DWORD id, std::string& text) const {
    const auto it = map_.find(id);
    if (it == map_.end()) {
        return FALSE;
    }
    text = it->second;
    return TRUE;
}

CStrMsg::CStrMsg() {
    Catalogue& catalogue = TheCatalogue();
    if (!catalogue.loaded) {
        catalogue.loaded = true;
        // The result is not checked: after a failed load the table stays empty and every text
        // comes back empty.
        catalogue.table.Load(theApp.GetProfilePath(), "CStrMsg", kCatalogueKeys.data(),
                             static_cast<int>(kCatalogueKeys.size()));
    }
}

const char* CStrMsg::GetText(DWORD id) {
    // The returned pointer points into result_ and stays valid only until the next GetText on this
    // object or its destruction.
    result_.clear();
    // Id 0 is the terminator's id and is always answered with an empty text, as is any id the key
    // table lacks.
    const bool inCatalogue =
        id != 0 && std::any_of(kCatalogueKeys.begin(), kCatalogueKeys.end(),
                               [id](const KeyEntry& entry) { return entry.id == id; });
    if (inCatalogue) {
        TheCatalogue().table.Lookup(id, result_);
    }
    return result_.c_str();
}

int MsgBox(DWORD id, UINT type) {
    // The message object lives until AfxMessageBox returns, which keeps the text pointer valid for
    // the call.
    CStrMsg msg;
    return AfxMessageBox(msg.GetText(id), type, 0);
}
