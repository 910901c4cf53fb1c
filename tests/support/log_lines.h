// The lines the code under test writes on one logging category (vidorra.<subsystem>), caught
// while the object lives.
#pragma once

#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

namespace testing_support {

// Messages arrive through one process-wide Qt handler, so the category and target vector are
// static. A second live instance overwrites them, and the first one's destructor then ends capture
// for both.
class CategoryLines {
  public:
    explicit CategoryLines(const char* category) {
        category_ = category;
        lines_ = &lines;
        previous_ = qInstallMessageHandler(&Handler);
    }
    // Restores the handler that was installed before, and clears the pointer so a late message is
    // dropped instead of being written to a destroyed vector.
    ~CategoryLines() {
        qInstallMessageHandler(previous_);
        lines_ = nullptr;
    }
    CategoryLines(const CategoryLines&) = delete;
    CategoryLines& operator=(const CategoryLines&) = delete;

    // Whether one line holds every one of `parts`.
    bool Has(const std::vector<std::string>& parts) const {
        // An empty parts list matches as soon as any line was caught.
        for (const std::string& line : lines) {
            bool all = true;
            for (const std::string& part : parts) {
                all = all && line.find(part) != std::string::npos;
            }
            if (all) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> lines;

  private:
    static void Handler(QtMsgType, const QMessageLogContext& context, const QString& text) {
        // Lines in other categories, and messages with no category, are dropped and not passed on
        // to the previous handler.
        if (lines_ && context.category && category_ == context.category) {
            lines_->push_back(text.toStdString());
        }
    }
    static inline std::string category_;
    static inline std::vector<std::string>* lines_ = nullptr;
    QtMessageHandler previous_ = nullptr;
};

}  // namespace testing_support
