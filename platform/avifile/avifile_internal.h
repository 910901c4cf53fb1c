// Handle objects shared by the AVIFile service files.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/avifile/avifile.h"
#include "platform/avifile/avireader.h"

namespace avifile {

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
};

struct StreamObject {
    std::shared_ptr<const AviReader> reader;  // keeps the file's data alive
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
