#include "platform/forms/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace forms {
namespace {

class RealMessageBox : public MessageBoxProvider {
public:
    int show(const QString& prompt, Buttons buttons, const QString& title) override {
        const QPointer<QWidget> asking = QApplication::activeWindow();
        QMessageBox box(
            QMessageBox::NoIcon, title, prompt,
            buttons == Buttons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
            asking);
        box.setWindowModality(Qt::ApplicationModal);
        if (buttons == Buttons::YesNo)
            box.setDefaultButton(QMessageBox::Yes);
        const int r = box.exec();
        // The keyboard goes back to the window that asked, also where no window manager
        // hands it back, so that the focus its handler sets is where keys and a screen
        // reader are.
        if (asking && asking->isVisible())
            asking->activateWindow();
        if (buttons == Buttons::OK)
            return vbOK;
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
