#pragma once

#include "platform/shell/ShellExecute.h"

#include <QList>
#include <QUrl>

#include <memory>

namespace testing {

// Stands in for the desktop's browser and mail program: records every URL it is asked to
// open; `succeed` decides what the handler reports.
class RecordingDesktop : public shell::Desktop {
public:
    bool openUrl(const QUrl& url) override {
        opened.append(url);
        return succeed;
    }
    QList<QUrl> opened;
    bool succeed = true;

    // Installs a fresh recording desktop and returns it; shell::setDesktop(nullptr) undoes it.
    static std::shared_ptr<RecordingDesktop> install();
};

}  // namespace testing
