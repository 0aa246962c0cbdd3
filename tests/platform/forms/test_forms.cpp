#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Form.h"
#include "platform/forms/ListModel.h"
#include "platform/forms/Menu.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/Units.h"
#include "support/Input.h"
#include "support/ScriptedMessageBox.h"
#include "support/TestApp.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <numeric>

namespace {

// A window that writes down what happens to it.
class LogForm : public forms::Form {
public:
    LogForm() : Form(style()) {}
    // Static because it is called while the base class is still being constructed, and because
    // SetForm borrows it. At 15 twips to the pixel, 3000 by 1500 gives the 200 by 100 pixel window
    // that twipsConversion expects.
    static forms::FormStyle style() {
        forms::FormStyle s;
        s.width = 3000;
        s.height = 1500;
        return s;
    }

    // Belongs to the form object and not to its window, so it can still be read after Unload and
    // goes on growing over several openings.
    QStringList log;
    bool cancelUnload = false;
    // QPointers turn null when the window takes its controls down. They are null before the first
    // load too, so a test has to load the form before using them.
    QPointer<forms::TextBox> text;
    QPointer<forms::Label> button;
    QPointer<forms::ListBox> list;

protected:
    // Runs once per opening, ahead of Form_Load. The controls are children of w and go with it.
    // Values set here are the design values that a reopened window shows again.
    void createControls(QWidget* w) override {
        log << "create";
        text = new forms::TextBox(w);
        forms::place(text, 120, 120, 1500, 285);
        text->setText("Entwurf");
        button = new forms::Label(w, "Neu");
        forms::place(button, 120, 600, 1200, 255);
        list = new forms::ListBox(w);
        forms::place(list, 1800, 120, 1000, 1200);
    }
    void Form_Load() override { log << "Load"; }
    // Writes the log entry before answering, so a refused unload still leaves "QueryUnload" as its
    // last entry.
    void Form_QueryUnload(bool& cancel) override {
        log << "QueryUnload";
        cancel = cancelUnload;
    }
    void Form_Unload() override { log << "Unload"; }
};

// A type of its own is enough to get a second window object from forms::form, with the same
// behaviour and a separate log.
class OtherForm : public LogForm {};

// A window that keeps its controls the way the program's windows do.
class SetForm : public forms::Form {
public:
    struct Controls {
        forms::TextBox* text = nullptr;
    };
    SetForm() : Form(LogForm::style()) {}
    // Asking for the controls loads the form when it is not loaded yet, so no Show or Load is
    // needed first.
    Controls& ui() { return m_ui.loaded(); }
    // Looks at the set without loading the form. Going through ui() here would create the very
    // controls whose absence is being tested.
    bool hasControls() const { return bool(m_ui); }
    // Counts builds over the life of the form object: 1 after the first touch, 2 once the form was
    // closed and touched again.
    int made = 0;

protected:
    void createControls(QWidget* w) override {
        // The set has to be made before its members are assigned. The reference is good only for
        // this opening, since the set is emptied when the window goes.
        Controls& c = m_ui.make();
        ++made;
        c.text = new forms::TextBox(w);
        c.text->setText("Entwurf");
    }

private:
    // Tied to this form, so that reaching for the controls can load it and closing the window
    // empties the set.
    forms::ControlSet<Controls> m_ui{*this};
};

// Qt destroys objects given to deleteLater only when their DeferredDelete event is delivered. A
// null receiver delivers those events for all objects at once, without running an event loop, so a
// test can check straight away that the controls are gone.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

class TestForms : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::TestApp> m_app;

private slots:
    // Qt Test calls this before every test function and again for every data row, so the rows of
    // one test do not see each other's forms or logs.
    void init() { m_app = std::make_unique<testing::TestApp>(); }
    // Also runs after a failed check, because QVERIFY and QCOMPARE merely return from the test
    // function.
    void cleanup() { m_app.reset(); }

    void loadRunsOnceOnFirstShowOrTouch_data();
    void loadRunsOnceOnFirstShowOrTouch();
    void unloadAsksThenDestroysControls();
    void queryUnloadCanCancel();
    void nextLoadStartsFromDesignValues();
    void oneObjectPerKind();
    void modalShowReturnsWhenUnloaded();
    void endDestroysWindowsWithoutClosingSteps();
    void controlSetLivesOneOpening_data();
    void controlSetLivesOneOpening();

    void listSortsGermanIgnoringCase_data();
    void listSortsGermanIgnoringCase();
    void bulkFillEqualsSortedInserts();
    void itemDataFollowsItsItem_data();
    void itemDataFollowsItsItem();
    void listIndexRaisesClickNested_data();
    void listIndexRaisesClickNested();
    void listSelectionFollowsItsItem();
    void checkMarksAreSeparateFromListIndex();
    void userClickOnListRaisesClick();

    void changeFiresForCodeAndTyping();
    void keyPressHandsCodeByReference_data();
    void keyPressHandsCodeByReference();
    void maxLengthBoundsTypingAndPastingNotCode_data();
    void maxLengthBoundsTypingAndPastingNotCode();
    void multiLineTextComesBack_data();
    void multiLineTextComesBack();
    void codeTextIsKeptWhole_data();
    void codeTextIsKeptWhole();
    void multiLineUsesCrLfAndCountsIt();
    void inputMethodTextIsTyped_data();
    void inputMethodTextIsTyped();
    void lostFocusOnlyWhenFocusMovesWithinProgram();

    void labelButtonTakesNoFocusByMouseAndIsSilentWhenDisabled();
    void comboBoxNewIndexItemDataAndQuietSelection();
    void comboBoxUserPickRaisesClick();

    void messageBoxSeam();
    void colourLiterals_data();
    void colourLiterals();
    void twipsConversion();
    void twipsRoundToNearestPixel_data();
    void twipsRoundToNearestPixel();
    void handlesDeliverWindowMessages();
    void menuPopupRunsChosenEntry();
    void versionFromProject();
};

void TestForms::loadRunsOnceOnFirstShowOrTouch_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("show") << "show";
    QTest::newRow("touch window") << "touch";
    QTest::newRow("explicit load") << "load";
}

void TestForms::loadRunsOnceOnFirstShowOrTouch() {
    QFETCH(QString, how);
    auto& f = forms::form<LogForm>();
    // Getting the reference alone must not load the window; only Show, window() or Load does that.
    QVERIFY(!f.isLoaded());
    QVERIFY(f.log.isEmpty());
    // The second round must add nothing to the log. A window that loaded again would show "create"
    // and "Load" twice.
    for (int i = 0; i < 2; ++i) {
        if (how == "show")
            f.Show();
        else if (how == "touch")
            f.window();
        else
            f.Load();
    }
    QCOMPARE(f.log, QStringList({"create", "Load"}));
    QVERIFY(f.isLoaded());
}

void TestForms::unloadAsksThenDestroysControls() {
    auto& f = forms::form<LogForm>();
    f.Show();
    // A separate copy, so that this one keeps watching the control of the first opening whatever
    // the form does with its own pointer.
    QPointer<forms::TextBox> text = f.text;
    QVERIFY(f.Unload());
    QCOMPARE(f.log, QStringList({"create", "Load", "QueryUnload", "Unload"}));
    QVERIFY(!f.isLoaded());
    // The window's controls may still be waiting for their deferred deletion here, so the pointer
    // is checked only after those events were delivered.
    flushDeletes();
    QVERIFY(text.isNull());
}

void TestForms::queryUnloadCanCancel() {
    auto& f = forms::form<LogForm>();
    f.Show();
    f.cancelUnload = true;
    QVERIFY(!f.Unload());
    QVERIFY(f.isLoaded());
    // With "QueryUnload" as the last entry, Form_Unload was not reached: the refusal stops the
    // closing between the two steps.
    QCOMPARE(f.log.last(), QString("QueryUnload"));
    // The desktop's close request goes the same way.
    f.window()->close();
    QVERIFY(f.isLoaded());
    f.cancelUnload = false;
    f.window()->close();
    QVERIFY(!f.isLoaded());
    QCOMPARE(f.log.last(), QString("Unload"));
}

void TestForms::nextLoadStartsFromDesignValues() {
    auto& f = forms::form<LogForm>();
    f.Show();
    f.text->setText("vom Benutzer");
    f.list->AddItem("Eintrag");
    f.Unload();
    f.Show();
    // f.text was assigned again by createControls during the second Show, so this reads the new
    // control and not the one the user's text went into.
    QCOMPARE(f.text->Text(), QString("Entwurf"));
    QCOMPARE(f.list->ListCount(), 0);
}

void TestForms::oneObjectPerKind() {
    LogForm* a = &forms::form<LogForm>();
    QCOMPARE(&forms::form<LogForm>(), a);
    // OtherForm derives from LogForm, yet it must not share its object. The pointers are compared
    // as bare addresses.
    QVERIFY(static_cast<void*>(&forms::form<OtherForm>()) != static_cast<void*>(a));
    a->Show();
    a->Show();
    int shown = 0;
    // The list of top-level widgets holds hidden ones as well, so only visible windows are
    // counted. Showing the form twice must leave one.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            ++shown;
    QCOMPARE(shown, 1);
}

void TestForms::modalShowReturnsWhenUnloaded() {
    auto& f = forms::form<LogForm>();
    auto& other = forms::form<OtherForm>();
    // Gives the program a second open window while the modal one is up.
    other.Show();
    bool blockedMeanwhile = false;
    // Has to be queued before ShowModal, which does not return until the form is unloaded; the
    // timer fires inside its event loop. The result goes into a variable because QVERIFY in the
    // lambda would return from the lambda and not from the test.
    QTimer::singleShot(0, [&] {
        blockedMeanwhile =
            f.isModal() && f.window()->isModal() && QApplication::activeModalWidget() == f.window();
        // Ends the wait. Without it ShowModal would never return and the test would hang.
        f.Unload();
    });
    f.ShowModal();
    QVERIFY(blockedMeanwhile);
    QVERIFY(!f.isLoaded());
    QVERIFY(!f.isModal());
    QCOMPARE(f.log, QStringList({"create", "Load", "QueryUnload", "Unload"}));
}

void TestForms::endDestroysWindowsWithoutClosingSteps() {
    auto& f = forms::form<LogForm>();
    auto& other = forms::form<OtherForm>();
    f.Show();
    other.Show();
    forms::App::end();
    // TestApp counts the request to end, and the test process itself carries on, so the forms can
    // be examined afterwards.
    QCOMPARE(m_app->endCount(), 1);
    QVERIFY(!f.isLoaded());
    QVERIFY(!other.isLoaded());
    // Ending the program takes the windows away without asking or telling them, unlike Unload and
    // the desktop's close, which go through both steps.
    QVERIFY(!f.log.contains("QueryUnload"));
    QVERIFY(!f.log.contains("Unload"));
    QVERIFY(!other.log.contains("Unload"));
}

void TestForms::controlSetLivesOneOpening_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("unload") << "unload";
    QTest::newRow("desktop close") << "close";
    QTest::newRow("program end") << "end";
}

// However the window goes, its set of controls goes with it, and the next touch builds a
// fresh one from the design values.
void TestForms::controlSetLivesOneOpening() {
    QFETCH(QString, how);
    auto& f = forms::form<SetForm>();
    QVERIFY(!f.hasControls());
    // The first touch: it loads the form, builds the set and then changes the text, so that a set
    // carried over to the next opening would be noticed.
    f.ui().text->setText("vom Benutzer");
    QVERIFY(f.isLoaded());
    QCOMPARE(f.made, 1);
    QPointer<forms::TextBox> first = f.ui().text;
    if (how == "unload")
        QVERIFY(f.Unload());
    else if (how == "close")
        f.window()->close();
    else
        forms::App::end();
    QVERIFY(!f.isLoaded());
    // The set is emptied as soon as the window goes, before the deferred deletions are delivered,
    // so no one can reach a dying control through it.
    QVERIFY(!f.hasControls());
    flushDeletes();
    QVERIFY(first.isNull());
    // This touch loads the form a second time, even after the program end, and so has to come
    // before the count of 2 is checked.
    QCOMPARE(f.ui().text->Text(), QString("Entwurf"));
    QCOMPARE(f.made, 2);
}

void TestForms::listSortsGermanIgnoringCase_data() {
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("shown");
    // Ä counts as A with a mark: it stands next to Arger and before Bach, not behind Z as its
    // character code would place it.
    QTest::newRow("umlaut beside its letter") << QStringList{"Zorn", "Ärger", "Arger", "Bach"}
                                              << QStringList{"Arger", "Ärger", "Bach", "Zorn"};
    QTest::newRow("case ignored") << QStringList{"bert", "Anna", "anton", "Berta"}
                                  << QStringList{"Anna", "anton", "bert", "Berta"};
    QTest::newRow("equal texts keep their order")
        << QStringList{"anna", "Zoe", "Anna", "ANNA"} << QStringList{"anna", "Anna", "ANNA", "Zoe"};
    // The sharp s sorts as ss. "Straub" comes first because b is before s, and the longest text
    // follows "Strauss" because it continues where that one ends.
    QTest::newRow("sharp s and no-break space")
        << QStringList{QString("Strauß") + QChar(0xA0) + "Eva", "Strauss", "Straub"}
        << QStringList{"Straub", "Strauss", QString("Strauß") + QChar(0xA0) + "Eva"};
    QTest::newRow("digits before letters")
        << QStringList{"b", "1a", "a"} << QStringList{"1a", "a", "b"};
}

void TestForms::listSortsGermanIgnoringCase() {
    QFETCH(QStringList, added);
    QFETCH(QStringList, shown);
    auto& f = forms::form<LogForm>();
    // The list box is made by createControls, so f.list is null until the form is loaded.
    f.Load();
    for (const QString& s : added) f.list->AddItem(s);
    QStringList got;
    for (int i = 0; i < f.list->ListCount(); ++i) got << f.list->List(i);
    QCOMPARE(got, shown);
}

void TestForms::bulkFillEqualsSortedInserts() {
    // Adds interleaved with reads (one sort each, every mark set where its item landed) and
    // a batch with the marks going in with their items (one sort) end the same, equal
    // texts in the order they came.
    QStringList names;
    QList<bool> ticked;
    // 7919 is odd, so the number is even just when i is, and the 300 items hold 100 different
    // texts, three of each. Items 0, 100 and 200 are all "A0", and of these only item 0 is ticked,
    // so a mark landing on the wrong one of several equal texts shows up.
    for (int i = 0; i < 300; ++i) {
        names << QString("%1%2").arg(QChar(i % 2 ? u'ä' : u'A')).arg((i * 7919) % 100);
        ticked << (i % 3 == 0);
    }
    auto& f = forms::form<LogForm>();
    // Both boxes live on the stack with the form's window as parent. They go out of scope before
    // cleanup takes the window down, so the window never deletes them itself.
    forms::ListBox one(f.window(), true, true);
    forms::ListBox batch(f.window(), true, true);
    for (int i = 0; i < names.size(); ++i) {
        one.AddItem(names[i]);
        if (ticked[i])
            one.setSelected(one.NewIndex(), true);
        QVERIFY(one.ListCount() > 0);
        (void)one.List(0);
    }
    for (int i = 0; i < names.size(); ++i) batch.AddTickedItem(names[i], ticked[i]);
    QCOMPARE(batch.ListCount(), names.size());
    // The last item added must be found at the same row in both boxes, although the batch box had
    // not been read until now.
    QCOMPARE(batch.NewIndex(), one.NewIndex());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(batch.List(i), one.List(i));
        QCOMPARE(batch.Selected(i), one.Selected(i));
    }
}

void TestForms::itemDataFollowsItsItem_data() {
    QTest::addColumn<int>("first");      // items added and read (sorted) before the rest
    QTest::addColumn<int>("readEvery");  // of the rest, a read after every so many adds (0: none)
    // With first at 0 the condition i + 1 == first is never met, so nothing is read until all 400
    // items are in.
    QTest::newRow("one batch") << 0 << 0;
    QTest::newRow("large batch into a sorted list") << 120 << 0;
    QTest::newRow("small batches into a sorted list") << 120 << 5;
    QTest::newRow("one by one") << 1 << 1;
}

void TestForms::itemDataFollowsItsItem() {
    QFETCH(int, first);
    QFETCH(int, readEvery);
    // Texts repeat (equal entries keep the order they were added in) and differ in case
    // and umlauts; each item's data is the position it was added at.
    QStringList texts;
    // Six names and 23 numbers give 138 different texts before they repeat, so over 400 items each
    // text turns up two or three times.
    for (int i = 0; i < 400; ++i)
        texts << QStringList{"Müller", "muller", "Anna", "Zoe", "ägidius", "Bert"}.at(i % 6) +
                     QString::number((i * 37) % 23);
    auto& f = forms::form<LogForm>();
    forms::ListBox list(f.window());
    for (int i = 0; i < texts.size(); ++i) {
        list.AddItem(texts.at(i), i);
        // A read makes the list sort what was added so far. For first 120 and readEvery 5, the
        // reads come after items 120, 125, 130 and so on, so 280 items are merged in 56 small
        // batches.
        if (i + 1 == first || (i >= first && readEvery > 0 && (i + 1 - first) % readEvery == 0))
            (void)list.List(0);
    }
    QCOMPARE(list.ListCount(), texts.size());
    // Builds the wanted order apart from the list: the add positions are sorted by their texts.
    // The sort must be stable, since equal texts keep the order they came in. As each item's data
    // is its add position, ItemData(row) has to equal expected[row].
    std::vector<int> expected(texts.size());
    std::iota(expected.begin(), expected.end(), 0);
    const QCollator collator = forms::germanCollator();
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int a, int b) { return collator.compare(texts.at(a), texts.at(b)) < 0; });
    for (int row = 0; row < list.ListCount(); ++row) {
        QCOMPARE(list.ItemData(row), expected[std::size_t(row)]);
        QCOMPARE(list.List(row), texts.at(list.ItemData(row)));
    }
    list.setItemData(3, -7);
    QCOMPARE(list.ItemData(3), -7);
    // A row past the end reads as 0 and is not an error.
    QCOMPARE(list.ItemData(list.ListCount()), 0);
}

void TestForms::listIndexRaisesClickNested_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("ListIndex") << "index";
    QTest::newRow("Text") << "text";
}

void TestForms::listIndexRaisesClickNested() {
    QFETCH(QString, how);
    auto& f = forms::form<LogForm>();
    f.Load();
    // The list sorts itself, so Anna ends up at row 0 and Berta at row 1, the row both ways of
    // selecting must report.
    f.list->AddItem("Berta");
    f.list->AddItem("Anna");
    QStringList order;
    connect(f.list, &forms::ListBox::Click, this,
            [&] { order << QString("Click %1 %2").arg(f.list->ListIndex()).arg(f.list->Text()); });
    // The markers around the assignment show that Click is raised inside it and not later from the
    // event loop. The handler already sees the new index and text.
    order << "before";
    if (how == "index")
        f.list->setListIndex(1);
    else
        f.list->setText("Berta");
    order << "after";
    QCOMPARE(order, QStringList({"before", "Click 1 Berta", "after"}));
    // Nothing selected is a selection too.
    f.list->setListIndex(-1);
    // The entry ends in a blank because Text() is empty when nothing is selected.
    QCOMPARE(order.last(), QString("Click -1 "));
    // Out of range and unknown texts change nothing.
    order.clear();
    f.list->setListIndex(5);
    f.list->setText("Carla");
    QVERIFY(order.isEmpty());
}

void TestForms::listSelectionFollowsItsItem() {
    auto& f = forms::form<LogForm>();
    f.Load();
    f.list->AddItem("Martin");
    f.list->setText("Martin");
    f.list->AddItem("Anna");
    f.list->AddItem("Zoe");
    // Martin was selected at row 0. Anna sorted in before him and moved the selection to row 1
    // with him, while Zoe landed at row 2.
    QCOMPARE(f.list->ListIndex(), 1);
    QCOMPARE(f.list->Text(), QString("Martin"));
    QCOMPARE(f.list->NewIndex(), 2);
    // Takes Anna out, so Martin moves back to row 0 and stays selected. The next removal hits
    // Martin himself, which leaves nothing selected.
    f.list->RemoveItem(0);
    QCOMPARE(f.list->ListIndex(), 0);
    f.list->RemoveItem(0);
    QCOMPARE(f.list->ListIndex(), -1);
    f.list->Clear();
    QCOMPARE(f.list->ListCount(), 0);
    QCOMPARE(f.list->Text(), QString());
}

void TestForms::checkMarksAreSeparateFromListIndex() {
    auto& f = forms::form<LogForm>();
    forms::ListBox checks(f.window(), true, true);
    // The dates are written year first, so sorting the texts also sorts by date. The January entry
    // goes in above the ticked May entry, and the tick must move down to row 1 with its item.
    checks.AddItem("2004.05.12 - Zahnarzt");
    checks.setSelected(checks.NewIndex(), true);
    checks.AddItem("2004.01.02 - Steuer");
    QCOMPARE(checks.List(0), QString("2004.01.02 - Steuer"));
    QVERIFY(!checks.Selected(0));
    QVERIFY(checks.Selected(1));
    QCOMPARE(checks.ListIndex(), -1);
    // Selecting a row must neither set its mark nor clear the one at row 1.
    checks.setListIndex(0);
    QVERIFY(!checks.Selected(0));
    QVERIFY(checks.Selected(1));
}

void TestForms::userClickOnListRaisesClick() {
    auto& f = forms::form<LogForm>();
    f.Show();
    f.list->AddItem("Anna");
    f.list->AddItem("Berta");
    int clicks = 0, doubles = 0;
    connect(f.list, &forms::ListBox::Click, this, [&] { ++clicks; });
    connect(f.list, &forms::ListBox::DblClick, this, [&] { ++doubles; });
    // The row's position is asked for and clicked only once the window is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(f.window()));
    // visualRect is in the coordinates of the viewport, which is also the widget that receives a
    // list's mouse events.
    const QRect second = f.list->visualRect(f.list->model()->index(1, 0));
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(clicks, 1);
    QCOMPARE(f.list->Text(), QString("Berta"));
    QTest::mouseDClick(f.list->viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(doubles, 1);
}

void TestForms::changeFiresForCodeAndTyping() {
    auto& f = forms::form<LogForm>();
    f.Show();
    QStringList seen;
    connect(f.text, &forms::TextBox::Change, this, [&] { seen << f.text->Text(); });
    f.text->setText("abc");
    QCOMPARE(seen, QStringList({"abc"}));
    f.text->SetFocus();
    // Text set by the program leaves the cursor at the start, so without End the "d" would be
    // typed in front and give "dabc".
    QTest::keyClick(f.text->editor(), Qt::Key_End);
    QTest::keyClicks(f.text->editor(), "d");
    QCOMPARE(seen, QStringList({"abc", "abcd"}));
    forms::TextBox multi(f.window(), true);
    int changes = 0;
    connect(&multi, &forms::TextBox::Change, this, [&] { ++changes; });
    multi.setText("Zeile 1\r\nZeile 2");
    // One assignment is one Change, however many lines the text has.
    QCOMPARE(changes, 1);
}

void TestForms::keyPressHandsCodeByReference_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("codes");
    QTest::newRow("all pass") << "a1ä"
                              << "none"
                              << "a1ä" << QList<int>{97, 49, 228};
    // The "a" is refused and missing from the text, but its code 97 is still reported, because
    // KeyPress comes before the character is taken.
    QTest::newRow("digits only") << "1a2"
                                 << "digits"
                                 << "12" << QList<int>{49, 97, 50};
    QTest::newRow("changed code types another char") << "ab"
                                                     << "upper"
                                                     << "AB" << QList<int>{97, 98};
}

void TestForms::keyPressHandsCodeByReference() {
    QFETCH(QString, typed);
    QFETCH(QString, rule);
    QFETCH(QString, text);
    QFETCH(QList<int>, codes);
    auto& f = forms::form<LogForm>();
    f.Show();
    f.text->setText("");
    QList<int> seen;
    // The code is noted before the rule changes it, so seen holds what was typed and the text
    // holds what the rule made of it. Setting k to 0 drops the character; for "upper", 97 becomes
    // 65 and an A is typed.
    connect(f.text, &forms::TextBox::KeyPress, this, [&](int& k) {
        seen << k;
        if (rule == "digits" && (k < '0' || k > '9') && k != 8)
            k = 0;
        if (rule == "upper" && k >= 'a' && k <= 'z')
            k -= 32;
    });
    f.text->SetFocus();
    testing::typeText(f.text->editor(), typed);
    QCOMPARE(f.text->Text(), text);
    QCOMPARE(seen, codes);
    seen.clear();
    // Backspace and Return come through KeyPress as 8 and 13. The digits rule lets 8 pass,
    // otherwise nothing would be deleted here.
    QTest::keyClick(f.text->editor(), Qt::Key_Backspace);
    QTest::keyClick(f.text->editor(), Qt::Key_Return);
    QCOMPARE(seen, QList<int>({8, 13}));
    QCOMPARE(f.text->Text(), text.left(text.size() - 1));
}

void TestForms::maxLengthBoundsTypingAndPastingNotCode_data() {
    QTest::addColumn<bool>("multiLine");
    QTest::newRow("one line") << false;
    QTest::newRow("several lines") << true;
}

void TestForms::maxLengthBoundsTypingAndPastingNotCode() {
    QFETCH(bool, multiLine);
    auto& f = forms::form<LogForm>();
    f.Show();
    forms::TextBox box(f.window(), multiLine);
    box.setMaxLength(5);
    // A child made after its window was shown stays hidden until shown itself, and a hidden widget
    // cannot take the focus.
    box.show();
    box.SetFocus();
    QTest::keyClicks(box.editor(), "abcdefg");
    QCOMPARE(box.Text(), QString("abcde"));
    box.setText("");
    // The filter must run before the length limit. The dashes go first, "123456" is left and is
    // cut to "12345"; cutting first would keep "1-2-3" and end with "123".
    box.setInputFilter([](const QString& s) { return QString(s).remove('-'); });
    QApplication::clipboard()->setText("1-2-3-4-5-6");
    QTest::keyClick(box.editor(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(box.Text(), QString("12345"));
    // Fifteen characters against a limit of 5: the limit does not touch what the program sets.
    box.setText("länger als fünf");
    QCOMPARE(box.Text(), QString("länger als fünf"));
    if (!multiLine) {
        // Shown from its start.
        QCOMPARE(static_cast<QLineEdit*>(box.editor())->cursorPosition(), 0);
    }
}

// What a several-line box is given, set by the program or pasted, it gives back as it
// was, whatever characters it holds; a line of a million characters without a blank is
// laid out and painted as fast as words.
void TestForms::multiLineTextComesBack_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("pasted");
    QString run;
    // The last piece may run past a million characters, so the text is cut to the exact length
    // afterwards.
    for (int i = 0; run.size() < 1000000; ++i) run += QStringLiteral("Notiz%1").arg(i);
    run.truncate(1000000);
    const QString nbsp(QChar(0x00A0));
    for (bool pasted : {false, true}) {
        const char* how = pasted ? "pasted" : "set";
        QTest::addRow("no-break space, %s", how) << "Tür" + nbsp + "zu " + nbsp << pasted;
        QTest::addRow("mark first, %s", how) << QString(QChar(0xFEFF)) + "Notiz" << pasted;
        QTest::addRow("tab and lines, %s", how) << "a\tb\r\nc  \r\n\r\n" << pasted;
        QTest::addRow("a million characters in one line, %s", how) << run << pasted;
        QTest::addRow("the same behind words, %s", how) << "ein paar Worte " + run << pasted;
    }
}

void TestForms::multiLineTextComesBack() {
    QFETCH(QString, text);
    QFETCH(bool, pasted);
    auto& f = forms::form<LogForm>();
    f.Show();
    forms::TextBox box(f.window(), true);
    box.resize(240, 80);
    box.show();
    if (pasted)
        box.insertPasted(text);
    else
        box.setText(text);
    // Grabbing renders the widget at once, so layout and painting happen here without waiting for
    // the window system.
    QVERIFY(!box.grab().isNull());  // laid out and painted
    QCOMPARE(box.Text().size(), text.size());
    // Compared with == inside QVERIFY, so a failure does not print two texts of a million
    // characters. The sizes were checked just before and give the readable message.
    QVERIFY(box.Text() == text);
}

// Text set by the program is stored as it was read, however long; the limit only keeps
// typing and pasting from making it longer.
void TestForms::codeTextIsKeptWhole_data() {
    QTest::addColumn<bool>("multiLine");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<int>("length");
    QTest::newRow("one line, limit 50, 40000") << false << 50 << 40000;
    // QLineEdit holds 32767 characters unless told otherwise, so a text of 32768 would lose its
    // last one if the box left that default in place.
    QTest::newRow("one line, limit 50, one past the editor's default") << false << 50 << 32768;
    // A maximum of 0 means no limit.
    QTest::newRow("one line, no limit, 100000") << false << 0 << 100000;
    QTest::newRow("several lines, limit 250, 40000") << true << 250 << 40000;
}

void TestForms::codeTextIsKeptWhole() {
    QFETCH(bool, multiLine);
    QFETCH(int, maxLength);
    QFETCH(int, length);
    auto& f = forms::form<LogForm>();
    f.Show();
    forms::TextBox box(f.window(), multiLine);
    box.setMaxLength(maxLength);
    box.show();
    QString text;
    for (int i = 0; text.size() < length; ++i) {
        text += QStringLiteral("Stra\u00DFe %1 ").arg(i);
    }
    text.truncate(length);
    int changes = 0;
    connect(&box, &forms::TextBox::Change, &box, [&] { ++changes; });
    box.setText(text);
    QCOMPARE(changes, 1);
    QCOMPARE(box.Text().size(), text.size());
    QCOMPARE(box.Text(), text);

    // Typing and pasting at the end: refused while the text is past the limit.
    box.SetFocus();
    // In several lines End stops at the end of the current line, so Ctrl+End is needed to reach
    // the end of the text.
    QTest::keyClick(box.editor(), Qt::Key_End, multiLine ? Qt::ControlModifier : Qt::NoModifier);
    QTest::keyClicks(box.editor(), "x");
    QApplication::clipboard()->setText(QStringLiteral("yz"));
    QTest::keyClick(box.editor(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(box.Text(), maxLength > 0 ? text : text + QStringLiteral("xyz"));

    // Deleting stays possible, and the text is shortened by exactly what was deleted.
    QTest::keyClick(box.editor(), Qt::Key_Backspace);
    // With a limit the text is one character shorter but still far past the limit, and it must not
    // be cut down to it. Without one, only the pasted "z" goes.
    QCOMPARE(box.Text(), maxLength > 0 ? text.chopped(1) : text + QStringLiteral("xy"));

    // Typed over as a whole, the limit holds again.
    if (maxLength > 0) {
        // The first key replaces the whole selection, so the text drops to one character and there
        // is room under the limit again.
        box.selectAll();
        QTest::keyClicks(box.editor(), "abc");
        QCOMPARE(box.Text(), QStringLiteral("abc"));
    }
}

void TestForms::multiLineUsesCrLfAndCountsIt() {
    auto& f = forms::form<LogForm>();
    f.Show();
    forms::TextBox box(f.window(), true);
    box.setMaxLength(6);
    box.show();
    box.SetFocus();
    QTest::keyClicks(box.editor(), "ab");
    QTest::keyClick(box.editor(), Qt::Key_Return);
    // The line break counts as two characters: "ab" and the break use 4 of 6, so "cd" fits and
    // "ef" is refused.
    QTest::keyClicks(box.editor(), "cdef");
    QCOMPARE(box.Text(), QString("ab\r\ncd"));
    box.setText("x\ny");
    // A bare line feed set by the program is read back as carriage return and line feed.
    QCOMPARE(box.Text(), QString("x\r\ny"));
}

void TestForms::inputMethodTextIsTyped_data() {
    QTest::addColumn<bool>("multiLine");
    QTest::addColumn<QStringList>("commits");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("keyPresses");
    // Digits only, at most 4: a dead key or compose must not get round the filter.
    QTest::newRow("dead key letter dropped") << false << QStringList{"é"} << "" << 1;
    // KeyPress is raised for every character of a commit: three for "1a2" and one for "3". The "a"
    // is counted although it is dropped.
    QTest::newRow("composed word filtered") << false << QStringList{"1a2", "3"} << "123" << 4;
    // All six characters raise KeyPress although only four fit, so the limit is applied after the
    // handler was asked.
    QTest::newRow("bounded by the maximum") << false << QStringList{"123456"} << "1234" << 6;
    // The break reaches the handler as one key press but takes two characters in the text, which
    // fills the maximum of 4 exactly.
    QTest::newRow("line break in several lines") << true << QStringList{"1\n2"} << "1\r\n2" << 3;
}

void TestForms::inputMethodTextIsTyped() {
    QFETCH(bool, multiLine);
    QFETCH(QStringList, commits);
    QFETCH(QString, text);
    QFETCH(int, keyPresses);
    auto& f = forms::form<LogForm>();
    f.Show();
    forms::TextBox box(f.window(), multiLine);
    box.setMaxLength(4);
    int presses = 0;
    connect(&box, &forms::TextBox::KeyPress, this, [&](int& k) {
        ++presses;
        // 13 has to pass, or the line break of the last row would be dropped with the letters.
        if ((k < '0' || k > '9') && k != 8 && k != 13)
            k = 0;
    });
    box.show();
    box.SetFocus();
    for (const QString& commit : commits) {
        // Committed text reaches an editor as an input method event without key events, so it is
        // sent to the editor directly.
        QInputMethodEvent e;
        e.setCommitString(commit);
        QCoreApplication::sendEvent(box.editor(), &e);
    }
    QCOMPARE(box.Text(), text);
    QCOMPARE(presses, keyPresses);
}

void TestForms::lostFocusOnlyWhenFocusMovesWithinProgram() {
    auto& f = forms::form<LogForm>();
    f.Show();
    // A widget only has the focus while its window is active, so the focus checks would fail if
    // they ran earlier.
    QVERIFY(QTest::qWaitForWindowActive(f.window()));
    int lost = 0;
    connect(f.text, &forms::TextBox::LostFocus, this, [&] { ++lost; });
    f.text->SetFocus();
    QVERIFY(f.text->editor()->hasFocus());
    f.list->setFocus(Qt::TabFocusReason);
    QCOMPARE(lost, 1);
    // A click on a label-button does not take the focus away.
    f.text->SetFocus();
    QTest::mouseClick(f.button, Qt::LeftButton);
    QVERIFY(f.text->editor()->hasFocus());
    // Neither giving the focus back to the text box nor clicking the label adds a loss, so the
    // count stays at 1.
    QCOMPARE(lost, 1);
}

void TestForms::labelButtonTakesNoFocusByMouseAndIsSilentWhenDisabled() {
    auto& f = forms::form<LogForm>();
    f.Show();
    int clicks = 0, doubles = 0;
    connect(f.button, &forms::Label::Click, this, [&] { ++clicks; });
    connect(f.button, &forms::Label::DblClick, this, [&] { ++doubles; });
    QTest::mouseClick(f.button, Qt::LeftButton);
    QCOMPARE(clicks, 1);
    QTest::mouseClick(f.button, Qt::RightButton);
    QCOMPARE(clicks, 1);
    // A double click is a click and then a double click, as the stepping buttons need.
    QTest::mouseDClick(f.button, Qt::LeftButton);
    QCOMPARE(doubles, 1);
    // A click never moves the focus (Tab reaches it all the same).
    QCOMPARE(f.button->focusPolicy(), Qt::NoFocus);
    QVERIFY(!f.button->hasFocus());
    f.button->setEnabled(false);
    QTest::mouseClick(f.button, Qt::LeftButton);
    QTest::mouseDClick(f.button, Qt::LeftButton);
    QCOMPARE(doubles, 1);
    // One click came from the single click and at most one more from the double click. The clicks
    // on the disabled label must not raise the count above that.
    QVERIFY(clicks <= 2);
    const int before = clicks;
    QTest::mouseClick(f.button, Qt::LeftButton);
    QCOMPARE(clicks, before);
    // The disabled text colour must differ from the active one, so that a disabled button can be
    // told apart by eye.
    QVERIFY(f.button->palette().color(QPalette::Disabled, QPalette::WindowText) !=
            f.button->palette().color(QPalette::Active, QPalette::WindowText));
}

void TestForms::comboBoxNewIndexItemDataAndQuietSelection() {
    auto& f = forms::form<LogForm>();
    forms::ComboBox box(f.window());
    int clicks = 0;
    connect(&box, &forms::ComboBox::Click, this, [&] { ++clicks; });
    const QList<QPair<QString, int>> rows{{"Verein", 5}, {"allgemein", 1}, {"Familie", 2}};
    QList<int> newIndexes;
    for (const auto& [name, key] : rows) {
        box.AddItem(name);
        newIndexes << box.NewIndex();
        box.setItemData(box.NewIndex(), key);
    }
    // Verein goes in at 0, allgemein before it at 0, and Familie between the two at 1. The data is
    // set at once through NewIndex, while that row is still right.
    QCOMPARE(newIndexes, QList<int>({0, 0, 1}));
    box.AddItem("*");
    QCOMPARE(box.NewIndex(), 0);
    // The "*" sorts before the letters and moves the others down by one, and each keeps its data:
    // 1, 2 and 5 at rows 1 to 3.
    QCOMPARE(box.List(1), QString("allgemein"));
    QCOMPARE(box.ItemData(1), 1);
    QCOMPARE(box.ItemData(2), 2);
    QCOMPARE(box.ItemData(3), 5);
    box.setText("Familie");
    QCOMPARE(box.ListIndex(), 2);
    box.setListIndex(0);
    QCOMPARE(box.Text(), QString("*"));
    box.setText("gibt es nicht");
    QCOMPARE(box.Text(), QString("*"));
    // Unlike the list box, the combo box raises no Click for a selection made by the program,
    // neither by text nor by index.
    QCOMPARE(clicks, 0);
}

void TestForms::comboBoxUserPickRaisesClick() {
    auto& f = forms::form<LogForm>();
    f.Show();
    forms::ComboBox box(f.window());
    box.AddItem("Arbeit");
    box.AddItem("Familie");
    box.show();
    int clicks = 0;
    connect(&box, &forms::ComboBox::Click, this, [&] { clicks += 1; });
    box.setFocus();
    // One step down ends at Familie, so the box starts on its first entry without being told to.
    QTest::keyClick(&box, Qt::Key_Down);
    QCOMPARE(clicks, 1);
    QCOMPARE(box.Text(), QString("Familie"));
}

void TestForms::messageBoxSeam() {
    auto box = testing::ScriptedMessageBox::install();
    box->answer(forms::vbYes);
    QCOMPARE(forms::MsgBox("Wirklich?", forms::Buttons::YesNo, "Achtung"), forms::vbYes);
    // No answer is left in the script for this second box. It returns vbOK and is counted as
    // unexpected, which the last check relies on.
    QCOMPARE(forms::MsgBox("Hinweis"), forms::vbOK);
    QCOMPARE(box->shown().size(), 2);
    QCOMPARE(box->shown()[0].title, QString("Achtung"));
    // A call without a title and buttons gets the default title and a single OK.
    QCOMPARE(box->shown()[1].title, QString("Velmarindo"));
    QCOMPARE(box->shown()[1].buttons, forms::Buttons::OK);
    QCOMPARE(box->unexpected(), 1);
}

void TestForms::colourLiterals_data() {
    QTest::addColumn<QString>("literal");
    QTest::addColumn<QColor>("color");
    // The hex digits are in the order blue, green, red: DC is 220, 87 is 135 and 64 is 100, which
    // makes QColor(100, 135, 220).
    QTest::newRow("window blue") << "&H00DC8764&" << QColor(100, 135, 220);
    QTest::newRow("button grey") << "&H00C0C0C0&" << QColor(192, 192, 192);
    QTest::newRow("white") << "&H00FFFFFF&" << QColor(255, 255, 255);
    QTest::newRow("pure red") << "&H000000FF&" << QColor(255, 0, 0);
}

void TestForms::colourLiterals() {
    QFETCH(QString, literal);
    QFETCH(QColor, color);
    QCOMPARE(forms::colorFromLiteral(literal), color);
    // The way back must give the same literal, with its leading zeros: &H, eight digits and & make
    // 11 characters.
    QCOMPARE(forms::colorLiteral(color), literal);
    QCOMPARE(forms::colorLiteral(color).size(), 11);
    QVERIFY(!forms::colorFromLiteral("blau").isValid());
}

void TestForms::twipsConversion() {
    // 7700 / 15 is 513.33 and gives 513.
    QCOMPARE(forms::twipsToPixels(7700), 513);
    QCOMPARE(forms::twipsToPixels(120), 8);
    QCOMPARE(forms::twipsRect(120, 2160, 3855, 3135), QRect(8, 144, 257, 209));
    auto& f = forms::form<LogForm>();
    f.Load();
    QCOMPARE(f.window()->size(), QSize(200, 100));
    f.setWidth(7700);
    f.setHeight(8100);
    QCOMPARE(f.window()->size(), QSize(513, 540));
    f.Move(1500, 3000);
    // Positions are given back in twips. 1500 and 3000 are whole pixels, so they return unchanged.
    QCOMPARE(f.Left(), 1500.0f);
    QCOMPARE(f.Top(), 3000.0f);
}

// Controls, lines and windows all take their pixels by the same rule, on both sides of zero
// (windows dragged past the screen's edge have negative positions).
void TestForms::twipsRoundToNearestPixel_data() {
    QTest::addColumn<int>("twips");
    QTest::addColumn<int>("pixels");
    QTest::newRow("multiple of 15") << 2160 << 144;
    QTest::newRow("zero") << 0 << 0;
    // 22 / 15 is 1.47 and gives 1, while 23 / 15 is 1.53 and gives 2.
    QTest::newRow("below half a pixel") << 22 << 1;
    QTest::newRow("above half a pixel") << 23 << 2;
    QTest::newRow("negative multiple of 15") << -15 << -1;
    // Rounds away from or towards zero just as 22 does. Adding a half and cutting off the fraction
    // would turn -1.47 into 0 and shift windows left of the screen's edge by a pixel.
    QTest::newRow("negative, below half a pixel") << -22 << -1;
    QTest::newRow("negative, above half a pixel") << -23 << -2;
}

void TestForms::twipsRoundToNearestPixel() {
    QFETCH(int, twips);
    QFETCH(int, pixels);
    QCOMPARE(forms::twipsToPixels(twips), pixels);
    QCOMPARE(forms::twipsToPixels(float(twips)), pixels);
    QCOMPARE(forms::twipsRect(twips, twips, twips, twips), QRect(pixels, pixels, pixels, pixels));
    auto& f = forms::form<LogForm>();
    forms::Line line(f.window(), twips, twips, twips + 300, twips);
    QCOMPARE(line.geometry().topLeft(), QPoint(pixels, pixels));
    f.Move(float(twips), float(twips));
    QCOMPARE(f.window()->pos(), QPoint(pixels, pixels));
    // The window keeps whole pixels only: moved to 23 twips it stands at pixel 2, and Left answers
    // 30.
    QCOMPARE(f.Left(), float(pixels * forms::kTwipsPerPixel));
}

void TestForms::handlesDeliverWindowMessages() {
    auto& f = forms::form<LogForm>();
    // Owned by the window as its child, but deleted by hand further down, which also takes it off
    // the window's list of children.
    forms::PictureBox* pic = new forms::PictureBox(f.window(), QIcon());
    QList<int> buttons;
    connect(pic, &forms::PictureBox::MouseMove, this,
            [&](int button, int, float, float) { buttons << button; });
    const forms::Handle h = pic->hWnd();
    QVERIFY(h != 0);
    QCOMPARE(pic->hWnd(), h);
    QCOMPARE(forms::windowFromHandle(h), pic);
    // The third argument arrives as the button of MouseMove. The messages are delivered during the
    // call, so the list can be checked right after.
    QVERIFY(forms::sendWindowMessage(h, 512, 2, 0x0205));
    QVERIFY(forms::sendWindowMessage(h, 512, 1, 0x0202));
    QCOMPARE(buttons, QList<int>({2, 1}));
    delete pic;
    // A handle does not keep its control alive. Once the control is gone, the lookup gives null
    // and sending reports failure.
    QVERIFY(!forms::windowFromHandle(h));
    QVERIFY(!forms::sendWindowMessage(h, 512, 2, 0));
}

void TestForms::menuPopupRunsChosenEntry() {
    forms::Menu menu("&Tray");
    forms::MenuItem* open = menu.add("mnuOpen", "Öffnen");
    forms::MenuItem* off = menu.add("mnuOff", "Aus", false);
    menu.add("sep", "-");
    QStringList ran;
    connect(open, &forms::MenuItem::Click, this, [&] { ran << "open"; });
    connect(off, &forms::MenuItem::Click, this, [&] { ran << "off"; });
    forms::MenuItem* pick = open;
    int popups = 0;
    // Takes the place of the user's pick. The lambda holds pick by reference, so assigning pick
    // later changes what the next popup chooses.
    forms::Menu::setChooser([&](forms::Menu&) {
        ++popups;
        return pick;
    });
    // PopupMenu returns the chosen entry and raises its Click.
    QCOMPARE(menu.PopupMenu(), open);
    pick = off;  // a greyed entry cannot be chosen
    QCOMPARE(menu.PopupMenu(), nullptr);
    pick = menu.item("sep");
    QCOMPARE(menu.PopupMenu(), nullptr);
    QCOMPARE(ran, QStringList({"open"}));
    // The chooser was asked all three times, so the greyed entry and the separator were turned
    // down after the choice and not before it.
    QCOMPARE(popups, 3);
}

void TestForms::versionFromProject() {
    QCOMPARE(forms::App::major(), 0);
    QCOMPARE(forms::App::minor(), 45);
    QCOMPARE(forms::App::revision(), 67);
    // The path is built from the test's own folder, and the date below is a fixed one, so neither
    // depends on the machine running the test.
    QCOMPARE(forms::App::dataFile("todo"), m_app->folder() + "/data/todo");
    QCOMPARE(forms::App::today(), QDate(2004, 5, 10));
}

// The moc code is included after the class because a Q_OBJECT class declared in a source file has
// to be known before its generated code.
VM_TEST_CLASS(TestForms)
#include "test_forms.moc"
