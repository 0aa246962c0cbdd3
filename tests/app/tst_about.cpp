/*
 * Drives the About window with simulated mouse events and checks what it shows and does. The data
 * rows name controls by text; control() turns such a name into a widget and pointOn() into a point
 * in the window. Tests that depend on what lies under the pointer look that up with childAt, so
 * overlapping or mouse-transparent controls count as they do for a user. The desktop is replaced
 * by a recorder, m_desktop, which notes the links handed to it.
 */
#include "tst_app.h"

#include "app/frmAbout.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Units.h"
#include "ui/Addresses.h"
#include "ui/Look.h"

#include <QTest>

namespace {

// The tests call this again for each step and rely on reaching the same form every time.
frmAbout& about() {
    return forms::form<frmAbout>();
}

// A control of the About window by its name; "background" is the window itself.
QWidget* control(const QString& name) {
    frmAbout& a = about();
    if (name == QLatin1String("shp(0)"))
        return a.ui().shp[0];
    if (name == QLatin1String("shp(1)"))
        return a.ui().shp[1];
    // The number in the name is not the array index: shp(12) is the third element.
    if (name == QLatin1String("shp(12)"))
        return a.ui().shp[2];
    if (name == QLatin1String("imgLogo"))
        return a.ui().imgLogo;
    if (name == QLatin1String("lblTitle"))
        return a.ui().lblTitle;
    if (name == QLatin1String("lblVersion"))
        return a.ui().lblVersion;
    if (name == QLatin1String("Label1"))
        return a.ui().Label1;
    if (name == QLatin1String("Label2"))
        return a.ui().Label2;
    if (name == QLatin1String("Label3"))
        return a.ui().Label3;
    if (name == QLatin1String("lblUrl"))
        return a.ui().lblUrl;
    if (name == QLatin1String("lblEmail"))
        return a.ui().lblEmail;
    // Every name not listed above, a misspelt one included, means the window.
    return a.window();
}

// Where the pointer goes for a name: the middle of a control, or for the background and the
// outlines a point of the window that no control covers.
QPoint pointOn(const QString& name) {
    QWidget* w = about().window();
    // In pixels, and outside the outlines: the nearest starts at 120 twips, 8 pixels at 15 twips a
    // pixel.
    if (name == QLatin1String("background"))
        return QPoint(3, 3);
    if (name == QLatin1String("shp(1)"))  // between the two notices
        return forms::twipsRect(2000, 2460, 15, 15).topLeft();
    if (name == QLatin1String("shp(12)"))  // below the links
        return forms::twipsRect(2000, 4500, 15, 15).topLeft();
    QWidget* c = control(name);
    // Given in the window's coordinates, since the callers pass the point to childAt on the
    // window.
    return c->mapTo(w, c->rect().center());
}

}  // namespace

void AboutTest::init() {
    WindowTest::init();
}

void AboutTest::cleanup() {
    // The About window shows no message of its own, scripted or not.
    QVERIFY(m_box->shown().isEmpty());
    WindowTest::cleanup();
}

// Left, top, width and height in twips, relative to the container. The outlines share their left
// edge and width and end at 120 + 3855 = 3975, which leaves 105 of the window's 4080.
void AboutTest::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::newRow("shp(0)") << "shp(0)" << QRect(120, 120, 3855, 1215);
    QTest::newRow("imgLogo") << "imgLogo" << QRect(240, 240, 960, 960);
    QTest::newRow("lblTitle") << "lblTitle" << QRect(1320, 240, 2445, 480);
    QTest::newRow("lblVersion") << "lblVersion" << QRect(2160, 720, 1695, 225);
    QTest::newRow("Label1") << "Label1" << QRect(1320, 960, 2535, 255);
    QTest::newRow("shp(1)") << "shp(1)" << QRect(120, 1440, 3855, 2535);
    QTest::newRow("Label3") << "Label3" << QRect(240, 2520, 3735, 1455);
    QTest::newRow("shp(12)") << "shp(12)" << QRect(120, 4080, 3855, 495);
    QTest::newRow("lblUrl") << "lblUrl" << QRect(240, 4200, 1755, 255);
    QTest::newRow("lblEmail") << "lblEmail" << QRect(1980, 4200, 1875, 255);
}

void AboutTest::layout() {
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    about().Show();
    // The expected place goes through the toolkit's own conversion, so it is rounded to pixels the
    // same way at any resolution.
    QCOMPARE(control(name)->geometry(),
             forms::twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
    // Width and height are in twips even though the form's units are pixels.
    QCOMPARE(about().Width(), 4080.0f);
    QCOMPARE(about().Height(), 4695.0f);
    QCOMPARE(about().units(), forms::Units::Pixels);
    QVERIFY(about().window()->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(about().window()->windowFlags().testFlag(Qt::Tool));  // not in the task bar
    QCOMPARE(about().ui().lblTitle->Caption(), QStringLiteral("Velmarindo"));
    QCOMPARE(about().ui().lblUrl->Caption(), addresses::makerWebAddress());
    QCOMPARE(about().ui().lblEmail->Caption(), addresses::makerEmailAddress());
    // The logo fills its place although the icon's largest image is smaller.
    QCOMPARE(about().ui().imgLogo->pixmap().size(), about().ui().imgLogo->contentsRect().size());
    // Nothing is cut off: every one-line caption fits its label.
    for (forms::Label* l : {about().ui().lblTitle, about().ui().lblVersion, about().ui().Label1,
                            about().ui().lblUrl, about().ui().lblEmail})
        QVERIFY2(
            QFontMetrics(l->font()).horizontalAdvance(l->Caption()) <= l->contentsRect().width(),
            qPrintable(l->Caption()));
}

// The first two parts of the version stand before "Build" and the third after it: 2.1.37 would
// read "Version 2.1 Build 37".
void AboutTest::versionLineAtEachOpening() {
    const QStringList parts = QStringLiteral(VM_PROJECT_VERSION).split(QLatin1Char('.'));
    // A mismatch leaves the test here, so the three parts can be indexed below.
    QCOMPARE(parts.size(), 3);
    const QString expected = QStringLiteral("Version ") + parts[0] + QLatin1Char('.') + parts[1] +
                             QStringLiteral(" Build ") + parts[2];
    about().Show();
    QCOMPARE(about().ui().lblVersion->Caption(), expected);
    // Spoils the caption, so the last comparison passes only if the second opening writes the line
    // again.
    about().ui().lblVersion->setCaption(QStringLiteral("Version"));
    QVERIFY(about().Unload());
    about().Show();
    QCOMPARE(about().ui().lblVersion->Caption(), expected);
}

// Everything closes the window except the two links.
void AboutTest::clicks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("closes");
    QTest::newRow("background") << "background" << true;
    QTest::newRow("inside the notices' outline") << "shp(1)" << true;
    QTest::newRow("inside the links' outline") << "shp(12)" << true;
    QTest::newRow("logo") << "imgLogo" << true;
    QTest::newRow("title") << "lblTitle" << true;
    QTest::newRow("version") << "lblVersion" << true;
    QTest::newRow("authorship") << "Label1" << true;
    QTest::newRow("first notice") << "Label2" << true;
    QTest::newRow("development notice") << "Label3" << true;
    QTest::newRow("web link") << "lblUrl" << false;
    QTest::newRow("mail link") << "lblEmail" << false;
}

void AboutTest::clicks() {
    QFETCH(QString, name);
    QFETCH(bool, closes);
    about().Show();
    QWidget* window = about().window();
    const QPoint at = pointOn(name);
    // Finds the control that would really get the click; null means that no child lies there and
    // the window gets it.
    QWidget* target = window->childAt(at);
    if (!target)
        target = window;
    // The outlines take no mouse input: the point of an outline is the window's.
    if (name.startsWith(QLatin1String("shp")) || name == QLatin1String("background"))
        QCOMPARE(target, window);
    else
        QCOMPARE(target, control(name));
    // The event needs the target's own coordinates, so the point is mapped back from the window's.
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, at));
    // Asks the form, not the widgets, which may be gone once the click has closed the window.
    QCOMPARE(!about().isLoaded(), closes);
}

// Each path lists the stops of the pointer, and the two flags tell which link is lit after the
// last one. Only the other link, the background or an outline puts a link out; the logo and the
// other labels leave it lit. In the last row lblUrl lights up, stays lit over Label3 and goes out
// on the background.
void AboutTest::highlight_data() {
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<bool>("urlHot");
    QTest::addColumn<bool>("emailHot");
    QTest::newRow("nothing yet") << QStringList{} << false << false;
    QTest::newRow("over the web link") << QStringList{"lblUrl"} << true << false;
    QTest::newRow("over the mail link") << QStringList{"lblEmail"} << false << true;
    QTest::newRow("from one link to the other")
        << QStringList{"lblUrl", "lblEmail"} << false << true;
    QTest::newRow("and back") << QStringList{"lblUrl", "lblEmail", "lblUrl"} << true << false;
    QTest::newRow("link, then background") << QStringList{"lblUrl", "background"} << false << false;
    QTest::newRow("link, then an outline") << QStringList{"lblEmail", "shp(12)"} << false << false;
    QTest::newRow("link, then a notice") << QStringList{"lblUrl", "Label3"} << true << false;
    QTest::newRow("link, then the logo") << QStringList{"lblEmail", "imgLogo"} << false << true;
    QTest::newRow("link, then the title and version")
        << QStringList{"lblUrl", "lblTitle", "lblVersion", "Label1", "Label2"} << true << false;
    QTest::newRow("link, notice, then background")
        << QStringList{"lblUrl", "Label3", "background"} << false << false;
}

void AboutTest::highlight() {
    QFETCH(QStringList, path);
    QFETCH(bool, urlHot);
    QFETCH(bool, emailHot);
    about().Show();
    QWidget* window = about().window();
    // Start from a point of no path, over the title, which changes nothing: the toolkit
    // drops a move to where the pointer already is.
    QTest::mouseMove(about().ui().lblTitle, QPoint(1, 1));
    for (const QString& name : path) {
        const QPoint at = pointOn(name);
        QWidget* target = window->childAt(at);
        if (!target)
            target = window;
        QTest::mouseMove(target, target->mapFrom(window, at));
    }
    // Written out instead of taken from look::buttonHotColor and look::buttonColor, so a change to
    // either makes this test fail.
    const QColor hot = forms::colorFromLiteral(QStringLiteral("&H00E0E0E0&"));
    const QColor normal = forms::colorFromLiteral(QStringLiteral("&H00C0C0C0&"));
    QCOMPARE(about().ui().lblUrl->BackColor(), urlHot ? hot : normal);
    QCOMPARE(about().ui().lblEmail->BackColor(), emailHot ? hot : normal);
}

// The captions carry the bare addresses; the scheme is added only when a link is opened.
void AboutTest::linksGoToTheDesktop_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::newRow("web link") << "lblUrl"
                              << QStringLiteral("http://") + addresses::makerWebAddress();
    QTest::newRow("mail link") << "lblEmail"
                               << QStringLiteral("mailto:") + addresses::makerEmailAddress();
}

void AboutTest::linksGoToTheDesktop() {
    QFETCH(QString, name);
    QFETCH(QString, url);
    about().Show();
    QTest::mouseClick(control(name), Qt::LeftButton);
    // Checked before the list is indexed below.
    QCOMPARE(m_desktop->opened.size(), 1);
    QCOMPARE(m_desktop->opened[0], QUrl(url));
    // The window has to stay open here, as the second click needs the same control.
    QVERIFY(about().isLoaded());
    QTest::mouseClick(control(name), Qt::RightButton);  // only the left button acts
    // Still one, so the right click opened nothing.
    QCOMPARE(m_desktop->opened.size(), 1);
}

void AboutTest::failingDesktopKeepsTheWindow() {
    // The recorder goes on noting requests but reports each as failed.
    m_desktop->succeed = false;
    about().Show();
    QTest::mouseClick(about().ui().lblUrl, Qt::LeftButton);
    QTest::mouseClick(about().ui().lblEmail, Qt::LeftButton);
    // Two requests show that the second link still works after the first has failed.
    QCOMPARE(m_desktop->opened.size(), 2);
    QVERIFY(about().isLoaded());  // and no message: cleanup() checks
}

// A press at (3, 3) and a move to (40, 30) would shift a draggable window by 37 and 27 pixels;
// this one must stay where it is.
void AboutTest::cannotBeMoved() {
    about().Show();
    QWidget* window = about().window();
    const QPoint before = window->pos();
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseMove(window, QPoint(40, 30));
    // Compared before the release, because a full click on the background closes the window.
    QCOMPARE(window->pos(), before);
    // Ends the press, so that no button counts as held in the tests that follow.
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(40, 30));
}

VM_TEST_CLASS(AboutTest)
