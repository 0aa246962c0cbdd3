// Shows one of the program's windows on its own, for the accessibility test: the ToDo
// window, its entry dialog and the settings dialog cannot be opened from the tray of a
// fresh start. The desktop is recorded (each URL on stdout) instead of opening a browser;
// each unload of the window is written to stdout too, so the test sees a close.
//   velmarindo-a11y-host <application folder> contacts|todo|entry|options|about
#include "app/frmAbout.h"
#include "contacts/window/frmContacts.h"
#include "platform/forms/Application.h"
#include "platform/shell/ShellExecute.h"
#include "settings/frmOptions.h"
#include "todo/frmTodo.h"
#include "todo/frmTodoNew.h"

#include <QApplication>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {
class PrintingDesktop : public shell::Desktop {
public:
    bool openUrl(const QUrl& url) override {
        std::printf("open %s\n", qPrintable(url.toString()));
        std::fflush(stdout);
        return true;
    }
};

void report(forms::Form& form, const char* what) {
    QObject::connect(&form, &forms::Form::unloaded, [what] {
        std::printf("unloaded %s\n", what);
        std::fflush(stdout);
    });
}
}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    QApplication::setQuitOnLastWindowClosed(false);
    forms::App::installGerman(app);
    forms::App::setPath(QString::fromLocal8Bit(argv[1]));
    shell::setDesktop(std::make_shared<PrintingDesktop>());
    const QString which = QString::fromLocal8Bit(argv[2]);
    report(forms::form<frmContacts>(), "contacts");
    report(forms::form<frmTodo>(), "todo");
    report(forms::form<frmTodoNew>(), "entry");
    report(forms::form<frmOptions>(), "options");
    report(forms::form<frmAbout>(), "about");
    QTimer::singleShot(0, [which] {
        if (which == QLatin1String("contacts"))
            forms::form<frmContacts>().Show();
        else if (which == QLatin1String("todo"))
            forms::form<frmTodo>().Show();
        else if (which == QLatin1String("entry"))
            forms::form<frmTodoNew>().run(nullptr);
        else if (which == QLatin1String("options"))
            forms::form<frmOptions>().Show();
        else if (which == QLatin1String("about"))
            forms::form<frmAbout>().ShowModal();
        else
            QCoreApplication::exit(2);
    });
    return app.exec();
}
