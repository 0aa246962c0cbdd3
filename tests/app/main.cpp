#include "tst_app.h"

#include <QApplication>
#include <QtTest>

// One program for the module: each test class runs in turn, and any failure fails the run.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    int failed = 0;
    {
        TrayTest test;
        failed += QTest::qExec(&test, argc, argv);
    }
    {
        AboutTest test;
        failed += QTest::qExec(&test, argc, argv);
    }
    {
        DragTest test;
        failed += QTest::qExec(&test, argc, argv);
    }
    return failed == 0 ? 0 : 1;
}
