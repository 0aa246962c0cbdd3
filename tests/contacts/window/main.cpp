#include "tst_contacts.h"

#include <QApplication>
#include <QtTest>

// One program for the module: each test class runs in turn, and any failure fails the run.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int failed = 0;
    {
        BrowsingTest test;
        failed += QTest::qExec(&test, argc, argv);
    }
    {
        EditingTest test;
        failed += QTest::qExec(&test, argc, argv);
    }
    {
        InputRulesTest test;
        failed += QTest::qExec(&test, argc, argv);
    }
    {
        InternetTest test;
        failed += QTest::qExec(&test, argc, argv);
    }
    {
        LookTest test;
        failed += QTest::qExec(&test, argc, argv);
    }
    return failed == 0 ? 0 : 1;
}
