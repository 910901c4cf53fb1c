// Deinterlacing of the live picture for display: an interlaced frame shows its two fields, taken
// 1/50 or 1/60 s apart, woven into one picture, so whatever moves is drawn with combs. The
// deinterlacer (libavfilter's bwdif, one picture per frame) makes each frame one picture again.
// Only the display is deinterlaced; recordings keep the fields as they are.
//
// Threads: used by one thread at a time (the preview converter's worker, previewconverter.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QImage>

#include "platform/avicap/videoformat.h"

namespace avicap {

class Deinterlacer {
  public:
    Deinterlacer();
    ~Deinterlacer();
    Deinterlacer(const Deinterlacer&) = delete;
    Deinterlacer& operator=(const Deinterlacer&) = delete;

    // Takes the next frame of an interlaced format and gives the picture to show: the frame
    // before it, deinterlaced (the filter looks one frame ahead), or a null image while it has
    // none yet or when the filter cannot run (the caller then shows the frame as it is).
    QImage Process(const VideoFormat& format, const std::uint8_t* data);
    // Forgets the frames seen (after a pause or a change of format).
    void Reset();

  private:
    struct Graph;
    bool Build(const VideoFormat& format);
    std::unique_ptr<Graph> graph_;
    VideoFormat format_;
    std::int64_t pts_ = 0;
};

// Whether the live picture of a device's interlaced formats is deinterlaced: kept per user and
// device in the registry (HKEY_CURRENT_USER "Software\\Video Capture\\<device>", value
// "Deinterlace"), as a capture driver kept its display settings; on unless chosen otherwise.
bool DeinterlaceChosen(const std::string& device);
void KeepDeinterlaceChoice(const std::string& device, bool on);

}  // namespace avicap
