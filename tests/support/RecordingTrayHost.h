#pragma once

#include "platform/shell/NotifyIcon.h"

#include <QList>
#include <QString>

#include <memory>

namespace testing {

// Stands in for the desktop's tray: records what the program asks of it and acts for the
// person at the icon.
class RecordingTrayHost : public shell::TrayHost {
public:
    struct Call {
        std::uint32_t message;  // NIM_ADD, NIM_MODIFY or NIM_DELETE
        shell::NOTIFYICONDATAA icon;
    };

    bool isAvailable() override { return available; }
    void add(const shell::NOTIFYICONDATAA& icon) override { calls.append({shell::NIM_ADD, icon}); }
    void modify(const shell::NOTIFYICONDATAA& icon) override {
        calls.append({shell::NIM_MODIFY, icon});
    }
    void remove(const shell::NOTIFYICONDATAA& icon) override {
        calls.append({shell::NIM_DELETE, icon});
    }

    void showMessage(const shell::NOTIFYICONDATAA& icon, const QString& title,
                     const QString& text) override {
        Q_UNUSED(icon);
        messages.append({title, text});
    }

    void setLongTip(const shell::NOTIFYICONDATAA& icon, const QString& text) override {
        Q_UNUSED(icon);
        tips.append(text);
    }

    // As if the person did this over the icon (hWnd, uID).
    void activate(forms::Handle hWnd, std::uint32_t uID, shell::Activation kind) {
        deliver(hWnd, uID, kind);
    }

    bool available = true;
    QList<Call> calls;
    struct Message {
        QString title;
        QString text;
    };
    QList<Message> messages;
    QList<QString> tips;  // every long tooltip set, in order

    // Installs a fresh recording tray and returns it; the shell forgets its icons.
    static std::shared_ptr<RecordingTrayHost> install();
};

}  // namespace testing
