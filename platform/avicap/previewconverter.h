// Turns the newest frame into the picture the preview shows, on a thread of its own that runs
// at a lower priority than the capture's threads: the UI thread only hands frames over and
// paints, and a recording running at the same time keeps the processor first. Bitmaps are
// converted with libswscale; a camera's JPEG pictures are decoded no larger than the window
// shows them (jpegcodec.h). Only the newest frame handed over is converted: one still waiting
// when the next comes is replaced, so a slow machine shows fewer pictures, never later ones.
//
// Threads: Submit and Take come from one thread (the UI thread); the worker owns the decoder,
// the scaler and the deinterlacer; `mutex_` guards the waiting frame, the result and the stop flag.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <QImage>
#include <QSize>

#include "platform/avicap/videoformat.h"

namespace avicap {

class PreviewConverter {
  public:
    PreviewConverter();
    ~PreviewConverter();
    PreviewConverter(const PreviewConverter&) = delete;
    PreviewConverter& operator=(const PreviewConverter&) = delete;

    // Hands over a frame of `format` for a window of `window` size (empty: shown unscaled);
    // `deinterlace`: an interlaced format's frames are shown deinterlaced (deinterlacer.h).
    void Submit(std::shared_ptr<const Frame> frame, const VideoFormat& format, QSize window,
                bool deinterlace = false);

    struct Picture {
        QImage image;
        std::shared_ptr<const Frame> frame;  // the frame it shows
        VideoFormat format;
    };
    // The newest picture converted since the last Take; false when there is none.
    bool Take(Picture* picture);

    // Converts at once on the calling thread (for stills and single grabs).
    static QImage Convert(const Frame& frame, const VideoFormat& format, QSize window);

  private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<const Frame> waiting_;  // guarded by mutex_
    VideoFormat waitingFormat_;             // guarded by mutex_
    QSize waitingWindow_;                   // guarded by mutex_
    bool waitingDeinterlace_ = false;       // guarded by mutex_
    Picture done_;                          // guarded by mutex_
    bool hasDone_ = false;                  // guarded by mutex_
    bool stop_ = false;                     // guarded by mutex_
    std::thread thread_;
};

}  // namespace avicap
