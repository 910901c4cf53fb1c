// Owner of an open registry key: closed when the owner goes.
#pragma once

#include "platform/kernel/kernel.h"

namespace setup_reg {

class RegKey {
  public:
    RegKey() = default;
    ~RegKey() { Reset(); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // Opens subKey below parent; returns the registry's result code.
    LONG Open(HKEY parent, const char* subKey, REGSAM access) {
        Reset();
        return RegOpenKeyExA(parent, subKey, 0, access, &key_);
    }
    HKEY Get() const { return key_; }

  private:
    void Reset() {
        if (key_) {
            RegCloseKey(key_);
            key_ = nullptr;
        }
    }
    HKEY key_ = nullptr;
};

}  // namespace setup_reg
