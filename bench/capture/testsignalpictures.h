// The test signal device's pictures written one after another into a file, as a peer's input:
// the same pictures our recording takes, made before the peer's run so that making them costs
// the peer nothing.
#pragma once

#include <fstream>
#include <string>

#include "platform/avicap/device.h"

namespace benchutil {

// `count` pictures of `format` at one every `periodUs`, into `path`; false when the device
// refuses the format, goes away or the file cannot be written.
inline bool WriteTestSignalPictures(const avicap::VideoFormat& format, DWORD periodUs, int count,
                                    const std::string& path) {
    auto device = avicap::OpenTestSignalDevice();
    if (!device || !device->SetFormat(format) || !device->Start(periodUs))
        return false;
    std::ofstream out(path, std::ios::binary);
    for (int frames = 0; frames < count;) {
        avicap::Frame frame;
        bool gone = false;
        if (!device->Read(&frame, 1000, &gone)) {
            if (gone)
                return false;
            continue;
        }
        out.write(reinterpret_cast<const char*>(frame.data.data()),
                  static_cast<std::streamsize>(frame.data.size()));
        ++frames;
    }
    device->Stop();
    return static_cast<bool>(out);
}

}  // namespace benchutil
