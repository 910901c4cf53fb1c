// Reads frames from a capture device on a thread of its own while the preview or overlay runs,
// keeping only the newest for the UI thread to show.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/avicap/device.h"

namespace avicap {

class PreviewReader {
  public:
    PreviewReader(CaptureDevice* device, std::uint32_t microSecPerFrame) : device_(device) {
        if (!device_->Start(microSecPerFrame)) {
            failed_ = true;
            return;
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                auto frame = std::make_shared<Frame>();
                bool gone = false;
                if (device_->Read(frame.get(), 100, &gone)) {
                    std::lock_guard lock(mutex_);
                    latest_ = std::move(frame);
                } else if (gone) {
                    failed_ = true;
                    break;
                }
            }
            device_->Stop();
        });
    }
    ~PreviewReader() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        else if (!failed_)
            device_->Stop();
    }
    std::shared_ptr<const Frame> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(latest_, nullptr);
    }
    bool Failed() const { return failed_; }

  private:
    CaptureDevice* device_;  // started and stopped by the reading thread while it runs
    std::thread thread_;
    std::atomic<bool> stop_{false}, failed_{false};
    std::mutex mutex_;
    std::shared_ptr<const Frame> latest_;  // guarded by mutex_
};

}  // namespace avicap
