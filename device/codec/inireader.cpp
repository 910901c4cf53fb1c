/*
 * Wraps GetPrivateProfileStringA to read whole string values of one chosen section of one INI
 * file.
 */
#include "device/codec/inireader.h"

#include <vector>

#include "platform/kernel/kernel.h"

CIniReader::CIniReader(const char* path) : path_(path ? path : "") {}

void CIniReader::SetSection(const char* name) {
    section_ = name ? name : "";
}

BOOL CIniReader::ReadString(const char* key, std::string& out) const {
    if (path_.empty() || section_.empty() || !key || *key == '\0') {
        return FALSE;
    }
    // Grow the buffer until the value fits (a full buffer means it was cut short).
    std::vector<char> buffer(256);
    DWORD length = 0;
    for (;;) {
        length = GetPrivateProfileStringA(section_.c_str(), key, "", buffer.data(),
                                          static_cast<DWORD>(buffer.size()), path_.c_str());
        // A cut value returns the size minus 1, so it fits only when length+1 is below the size.
        // The buffer grows 256, 1024, 4096, 16384, 65536 and stops there even if the value is
        // still cut.
        if (length + 1 < buffer.size() || buffer.size() >= 65536) {
            break;
        }
        buffer.resize(buffer.size() * 4);
    }
    // The empty default makes a missing key and an empty value both read as length 0.
    if (length == 0) {
        return FALSE;
    }
    out.assign(buffer.data(), length);
    return TRUE;
}
