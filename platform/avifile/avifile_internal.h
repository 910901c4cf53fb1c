// Handle objects shared by the AVIFile service files.
#pragma once

#include <QLoggingCategory>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/avifile/avifile.h"
#include "platform/avifile/avireader.h"

// vidorra.avifile: what the services pass over (a frame that cannot be decoded, a decoder
// refused for memory); vidorra.ffmpeg (debug, off by default): libav's own messages.
Q_DECLARE_LOGGING_CATEGORY(lcAviFile)
Q_DECLARE_LOGGING_CATEGORY(lcFfmpeg)

namespace avifile {

// The memory the frame decoders of one open file may claim together: what a file of its size
// can reasonably need, never more than a fixed ceiling. A tiny file that announces many huge
// pictures gets decoders for as many as fit, and no more.
class MemoryBudget {
  public:
    static constexpr std::uint64_t kFloor = 1ull << 30;
    static constexpr std::uint64_t kPerFileByte = 16;
    static constexpr std::uint64_t kCeiling = 4ull << 30;

    explicit MemoryBudget(std::uint64_t fileSize)
        : limit_(std::min(kCeiling, kFloor + std::min(fileSize, kCeiling) * kPerFileByte)) {}
    bool Claim(std::uint64_t bytes) {
        std::lock_guard lock(mutex_);
        if (bytes > limit_ - claimed_) {
            return false;
        }
        claimed_ += bytes;
        return true;
    }
    void Return(std::uint64_t bytes) {
        std::lock_guard lock(mutex_);
        claimed_ -= std::min(bytes, claimed_);
    }

  private:
    const std::uint64_t limit_;
    std::mutex mutex_;
    std::uint64_t claimed_ = 0;  // guarded by mutex_
};

// Runs fn; an exception (out of memory, above all) becomes the fallback result, as the Windows
// services return an error code and never throw.
template <typename R, typename Fn>
R NoThrow(const char* service, R fallback, Fn&& fn) noexcept {
    try {
        return fn();
    } catch (const std::exception& e) {
        qCWarning(lcAviFile, "%s failed: %s", service, e.what());
    } catch (...) {
        qCWarning(lcAviFile, "%s failed", service);
    }
    return fallback;
}

// Live handles of one kind with their reference counts. Unknown handles are refused, so a
// released or bogus handle never reaches freed memory.
template <typename T>
class HandleTable {
  public:
    T* Add(std::unique_ptr<T> object) {
        std::lock_guard lock(mutex_);
        T* key = object.get();
        objects_.emplace(key, Entry{std::move(object), 1});
        return key;
    }
    ULONG Release(T* key) {
        std::unique_ptr<T> doomed;
        std::lock_guard lock(mutex_);
        auto it = objects_.find(key);
        if (it == objects_.end()) {
            return 0;
        }
        const ULONG left = --it->second.refs;
        if (left == 0) {
            doomed = std::move(it->second.object);
            objects_.erase(it);
        }
        return left;
    }
    // Runs fn on the object while the table is locked; false for an unknown handle.
    template <typename Fn>
    bool With(T* key, Fn&& fn) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(key);
        if (it == objects_.end()) {
            return false;
        }
        fn(*it->second.object);
        return true;
    }
    T* Find(T* key) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(key);
        return it == objects_.end() ? nullptr : it->second.object.get();
    }

  private:
    struct Entry {
        std::unique_ptr<T> object;
        ULONG refs;
    };
    std::mutex mutex_;
    std::unordered_map<T*, Entry> objects_;
};

struct FileObject {
    std::shared_ptr<const AviReader> reader;
    std::shared_ptr<MemoryBudget> budget;
};

struct StreamObject {
    std::shared_ptr<const AviReader> reader;  // keeps the file's data alive
    std::shared_ptr<MemoryBudget> budget;     // the file's, shared by its decoders
    const Stream* stream = nullptr;
};

HandleTable<FileObject>& Files();
HandleTable<StreamObject>& StreamHandles();

inline const StreamObject* StreamOf(PAVISTREAM stream) {
    return StreamHandles().Find(reinterpret_cast<StreamObject*>(stream));
}

bool IsFixedSampleStream(const Stream& s);
LONG StreamLength(const Stream& s);

}  // namespace avifile
