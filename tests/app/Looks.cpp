/*
 * Produces the pictures of the windows: prepareData lays out the data, windows() names the
 * windows, and freshLook turns a name into an image through formOf.
 */
#include "Looks.h"

#include "DatabaseMaker.h"
#include "app/frmAbout.h"
#include "contacts/window/frmContacts.h"
#include "platform/forms/Form.h"
#include "settings/frmOptions.h"
#include "todo/frmTodo.h"
#include "todo/frmTodoNew.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QWidget>

namespace looks {

QStringList windows() {
    return {QStringLiteral("contacts"), QStringLiteral("todo"), QStringLiteral("entry"),
            QStringLiteral("options"), QStringLiteral("about")};
}

void prepareData(const QString& appFolder) {
    const QString data = appFolder + QStringLiteral("/data");
    // Opening a file for writing does not create its folder, so this comes first.
    QDir().mkpath(data);
    dbtool::createDatabaseFile(data + QStringLiteral("/database"), 12, dbtool::Existing::Replace);
    QFile todo(data + QStringLiteral("/todo"));
    if (todo.open(QIODevice::WriteOnly))
        todo.write("2004.06.01;Zahnarzt;true\r\n2004.05.20;Steuer;false\r\n");
}

forms::Form& formOf(const QString& window) {
    if (window == QLatin1String("contacts"))
        return forms::form<frmContacts>();
    if (window == QLatin1String("todo"))
        return forms::form<frmTodo>();
    if (window == QLatin1String("entry"))
        return forms::form<frmTodoNew>();
    if (window == QLatin1String("options"))
        return forms::form<frmOptions>();
    // Any name not matched above also ends here.
    return forms::form<frmAbout>();
}

QImage freshLook(const QString& window) {
    forms::Form& form = formOf(window);
    form.Show();
    QWidget* w = form.window();
    // A null image tells the caller that the window did not show or become active in time.
    if (!QTest::qWaitForWindowExposed(w) || !QTest::qWaitForWindowActive(w))
        return {};
    QTest::qWait(50);
    // One fixed pixel format, whatever the platform's grab delivers.
    const QImage picture = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    form.destroyWindow();
    // Carries out pending deletions now, so that nothing of this window lingers when the next one
    // opens.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return picture;
}

}  // namespace looks
