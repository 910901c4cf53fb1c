// A window that records every message it receives, for tests of what is sent or posted to it.
#pragma once

#include <QObject>
#include <algorithm>
#include <vector>

#include "platform/window/window.h"

namespace testing_support {

struct RecordedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class MessageRecorder : public QObject, public MessageTarget {
  public:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        received.push_back({message, wParam, lParam});
        return 0;
    }

    // Whether `message` arrived with this lParam (and any wParam).
    bool Got(UINT message, LPARAM lParam) const {
        return std::any_of(received.begin(), received.end(), [&](const RecordedMessage& m) {
            return m.message == message && m.lParam == lParam;
        });
    }

    // Whether `message` arrived with these two parameters.
    bool Got(UINT message, WPARAM wParam, LPARAM lParam) const {
        return std::any_of(received.begin(), received.end(), [&](const RecordedMessage& m) {
            return m.message == message && m.wParam == wParam && m.lParam == lParam;
        });
    }

    std::vector<RecordedMessage> received;
};

}  // namespace testing_support
