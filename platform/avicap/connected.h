// The devices capture windows hold open, so that device control acts on them directly.
#pragma once

#include <string>

namespace avicap {
class CaptureDevice;
// Registers (or, with null, forgets) the device connected as driver `index`, with its key
// (driversettings.h) so that control changes made on it are kept for the user.
void RegisterConnected(unsigned index, CaptureDevice* device, const std::string& key = {});
}  // namespace avicap
