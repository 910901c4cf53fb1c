// The capture service's per-user sound choices (see soundstore.h).
#include "platform/avicap/soundstore.h"

#include "platform/avicap/audioinput.h"
#include "platform/kernel/kernel.h"
#include "platform/logging/logging.h"

namespace avicap {

namespace {

// Under HKEY_CURRENT_USER, so each user has their own choices.
constexpr const char* kKey = "Software\\Vidorra\\Sound";

// An open registry key, closed on destruction.
class Key {
  public:
    // Reading only opens the key, so a read never creates it. On failure key_ stays null and Read
    // and Write do nothing. Only a failed store warns.
    explicit Key(bool create) {
        const LONG r =
            create ? RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0,
                                     KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr)
                   : RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key_);
        if (r != ERROR_SUCCESS) {
            key_ = nullptr;
            if (create) {
                qCWarning(lcSound, "the sound settings cannot be stored (registry error %ld)",
                          static_cast<long>(r));
            }
        }
    }
    ~Key() {
        if (key_) {
            RegCloseKey(key_);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // True only for an existing value whose type matches and whose size is exactly `size`.
    bool Read(const char* name, DWORD type, void* data, DWORD size) const {
        DWORD storedType = 0;
        DWORD storedSize = size;
        return key_ &&
               RegQueryValueExA(key_, name, nullptr, &storedType, static_cast<LPBYTE>(data),
                                &storedSize) == ERROR_SUCCESS &&
               storedType == type && storedSize == size;
    }
    void Write(const char* name, DWORD type, const void* data, DWORD size) const {
        if (key_ && RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size) !=
                        ERROR_SUCCESS) {
            qCWarning(lcSound, "the sound setting %s cannot be stored", name);
        }
    }

  private:
    HKEY key_ = nullptr;
};

}  // namespace

std::optional<WAVEFORMATEX> StoredSoundFormat() {
    WAVEFORMATEX format{};
    // The whole structure is stored as one binary value of sizeof(WAVEFORMATEX) bytes.
    if (!Key(false).Read("Format", REG_BINARY, &format, sizeof format)) {
        return std::nullopt;
    }
    // No extra format bytes are stored, so cbSize is cleared.
    format.cbSize = 0;
    if (!IsCapturablePcm(format)) {
        qCWarning(lcSound, "the stored sound format cannot be recorded; it is ignored");
        return std::nullopt;
    }
    return format;
}

void StoreSoundFormat(const WAVEFORMATEX& format) {
    Key(true).Write("Format", REG_BINARY, &format, sizeof format);
}

bool MonitorWhileRecording() {
    // Defaults to 1, so monitoring is on when the value is absent.
    DWORD on = 1;
    Key(false).Read("MonitorWhileRecording", REG_DWORD, &on, sizeof on);
    return on != 0;
}

void SetMonitorWhileRecording(bool on) {
    const DWORD value = on ? 1 : 0;
    Key(true).Write("MonitorWhileRecording", REG_DWORD, &value, sizeof value);
}

}  // namespace avicap
