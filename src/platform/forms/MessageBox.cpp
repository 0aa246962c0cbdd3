/*
 * Sends each message box through one shared provider, created on first use as a modal Qt box and
 * replaceable at run time. MsgBox fills in the default title beforehand, so a replacement provider
 * receives the title that would be shown.
 */
#include "platform/forms/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace forms {
namespace {

class RealMessageBox : public MessageBoxProvider {
public:
    int show(const QString& prompt, Buttons buttons, const QString& title) override {
        QMessageBox box(
            QMessageBox::NoIcon, title, prompt,
            buttons == Buttons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
            QApplication::activeWindow());
        box.setWindowModality(Qt::ApplicationModal);
        if (buttons == Buttons::YesNo)
            box.setDefaultButton(QMessageBox::Yes);
        const int r = box.exec();
        // However an OK box is closed, Escape included, it reports vbOK.
        if (buttons == Buttons::OK)
            return vbOK;
        // Anything other than Yes counts as vbNo.
        return r == QMessageBox::Yes ? vbYes : vbNo;
    }
};

std::shared_ptr<MessageBoxProvider>& provider() {
    static std::shared_ptr<MessageBoxProvider> p = std::make_shared<RealMessageBox>();
    return p;
}

}  // namespace

QString defaultTitle() {
    return QStringLiteral("Velmarindo");
}

int MsgBox(const QString& prompt, Buttons buttons, const QString& title) {
    return provider()->show(prompt, buttons, title.isEmpty() ? defaultTitle() : title);
}

void setMessageBoxProvider(std::shared_ptr<MessageBoxProvider> p) {
    provider() = p ? std::move(p) : std::make_shared<RealMessageBox>();
}

}  // namespace forms
