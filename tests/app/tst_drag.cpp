/*
 * Plays mouse presses, moves and releases on a small test window and compares where the window
 * ends up with the way the pointer went. The data functions supply rows for forms measured in
 * pixels and in twips, and dragForm picks the form that fits the row. A press is expected to leave
 * its place in the shared globals drag::dragStartX and dragStartY, in the form's own units. Those
 * globals outlive a test, so init zeroes them before the next row.
 */
#include "tst_app.h"

#include "platform/forms/Controls.h"
#include "platform/forms/Form.h"
#include "ui/Drag.h"
#include "ui/Look.h"

#include <QTest>

// Lets the enum be the type of a test data column, for addColumn and QFETCH.
Q_DECLARE_METATYPE(forms::Units)

namespace {

// A small draggable window with one label-button, in the units it is made with; it moves
// through the same base class as every draggable window of the program.
class DragForm : public drag::DraggableForm {
public:
    // style has to be static: it runs before the base class is constructed.
    explicit DragForm(forms::Units units) : drag::DraggableForm(style(units)) {}
    // Null until createControls has run for the window.
    forms::Label* button = nullptr;

protected:
    static forms::FormStyle style(forms::Units units) {
        forms::FormStyle s;
        s.units = units;
        s.width = 3000;
        s.height = 3000;
        return s;
    }
    void createControls(QWidget* window) override {
        button = look::labelButton(window, {}, QStringLiteral("Neu"), 1500, 1500, 900, 300);
    }
};

// forms::form is given only a type, so the units are fixed by a default constructor and each unit
// needs a class of its own.
class PixelForm : public DragForm {
public:
    PixelForm() : DragForm(forms::Units::Pixels) {}
};
class TwipsForm : public DragForm {
public:
    TwipsForm() : DragForm(forms::Units::Twips) {}
};

DragForm& dragForm(forms::Units units) {
    if (units == forms::Units::Twips)
        return forms::form<TwipsForm>();
    return forms::form<PixelForm>();
}

}  // namespace

void DragTest::init() {
    WindowTest::init();
    // Without the reset a stale value could pass: the "right" row expects 10 pixels, just what the
    // "left" row before it stored.
    drag::dragStartX = 0;
    drag::dragStartY = 0;
}

void DragTest::cleanup() {
    WindowTest::cleanup();
}

void DragTest::followsThePointer_data() {
    QTest::addColumn<forms::Units>("units");
    QTest::addColumn<QPoint>("grab");
    QTest::addColumn<QPoint>("to");
    QTest::newRow("pixels, right and down")
        << forms::Units::Pixels << QPoint(10, 10) << QPoint(30, 25);
    QTest::newRow("pixels, left and up") << forms::Units::Pixels << QPoint(50, 60) << QPoint(20, 5);
    QTest::newRow("twips, right and down")
        << forms::Units::Twips << QPoint(10, 10) << QPoint(30, 25);
    QTest::newRow("twips, left and up") << forms::Units::Twips << QPoint(50, 60) << QPoint(20, 5);
}

void DragTest::followsThePointer() {
    QFETCH(forms::Units, units);
    QFETCH(QPoint, grab);
    QFETCH(QPoint, to);
    DragForm& f = dragForm(units);
    f.Show();
    f.Move(3000, 3000);
    QWidget* w = f.window();
    const QPoint start = w->pos();
    // Read after the Move, because the checks below are relative to this place.
    const float left = f.Left(), top = f.Top();

    QTest::mousePress(w, Qt::LeftButton, {}, grab);
    // A grab at pixel 10 is stored as 150 in a twips form and as 10 in a pixel form.
    const float perPixel = units == forms::Units::Twips ? 15.0f : 1.0f;
    QCOMPARE(drag::dragStartX, float(grab.x()) * perPixel);
    QCOMPARE(drag::dragStartY, float(grab.y()) * perPixel);

    QTest::mouseMove(w, to);
    // One to one: the window moved by the pointer's way, so the grab point is under it.
    QCOMPARE(w->pos(), start + (to - grab));
    // Left and Top count in twips whatever the form's units, so the factor is 15 here and not
    // perPixel: 20 pixels to the right add 300.
    QCOMPARE(f.Left(), left + float((to - grab).x() * 15));
    QCOMPARE(f.Top(), top + float((to - grab).y() * 15));
    // The pointer's screen place is worked out from the old window position; seen from the moved
    // window it must be the grab point again.
    const QPoint pointerOnScreen = start + to;
    QCOMPARE(w->mapFromGlobal(pointerOnScreen), grab);
    // The window has followed, so the pointer is at grab in window coordinates, no longer at to.
    QTest::mouseRelease(w, Qt::LeftButton, {}, grab);
}

void DragTest::onlyTheLeftButtonAloneMoves_data() {
    QTest::addColumn<forms::Units>("units");
    QTest::addColumn<int>("buttons");  // Qt::MouseButtons held in order of pressing
    QTest::addColumn<bool>("moves");
    for (forms::Units u : {forms::Units::Pixels, forms::Units::Twips}) {
        const char* unit = u == forms::Units::Twips ? "twips" : "pixels";
        QTest::addRow("%s, left", unit) << u << int(Qt::LeftButton) << true;
        QTest::addRow("%s, right", unit) << u << int(Qt::RightButton) << false;
        QTest::addRow("%s, left and right", unit)
            << u << int(Qt::LeftButton | Qt::RightButton) << false;
        QTest::addRow("%s, middle", unit) << u << int(Qt::MiddleButton) << false;
        QTest::addRow("%s, no button", unit) << u << 0 << false;
    }
}

void DragTest::onlyTheLeftButtonAloneMoves() {
    QFETCH(forms::Units, units);
    QFETCH(int, buttons);
    QFETCH(bool, moves);
    DragForm& f = dragForm(units);
    f.Show();
    f.Move(3000, 3000);
    QWidget* w = f.window();
    const QPoint start = w->pos();
    const QList<Qt::MouseButton> order = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton};
    QPoint at(10, 10);
    for (Qt::MouseButton b : order) {
        if (buttons & b) {
            QTest::mousePress(w, b, {}, at);
            at += QPoint(5, 5);  // each press replaces the grab point
        }
    }
    const float perPixel = units == forms::Units::Twips ? 15.0f : 1.0f;
    if (buttons) {
        // Takes back the step added after the last press. With left and right, the presses are at
        // 10 and 15 and at ends at 20, so 15 is expected, or 225 twips.
        const QPoint last = at - QPoint(5, 5);
        QCOMPARE(drag::dragStartX, float(last.x()) * perPixel);
        QCOMPARE(drag::dragStartY, float(last.y()) * perPixel);
    }
    QTest::mouseMove(w, QPoint(60, 40));
    QCOMPARE(w->pos() != start, moves);
    // Releases what was pressed, so that no held button reaches the next row.
    for (Qt::MouseButton b : order)
        if (buttons & b)
            QTest::mouseRelease(w, b, {}, QPoint(60, 40));
}

void DragTest::pressOnAControlStartsNoDrag() {
    DragForm& f = forms::form<PixelForm>();
    f.Show();
    QWidget* w = f.window();
    const QPoint start = w->pos();
    // Sets a grab point that neither init nor a press at (5, 5) would give, so a change by the
    // press below would show.
    drag::mouseDown(1.0f, 2.0f);
    QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(drag::dragStartX, 1.0f);  // the grab point stays the old one
    QCOMPARE(drag::dragStartY, 2.0f);
    QTest::mouseMove(f.button, QPoint(40, 30));
    QCOMPARE(w->pos(), start);
    QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(40, 30));
}

VM_TEST_CLASS(DragTest)
