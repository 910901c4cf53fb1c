// The devices capture windows hold open, so that device control acts on them directly.
#pragma once

namespace avicap {
class CaptureDevice;
// Registers (or, with null, forgets) the device connected as driver `index`.
void RegisterConnected(unsigned index, CaptureDevice* device);
}  // namespace avicap
