#include "tst_todo.h"

#include <QApplication>
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

// One program for the module: each test class runs in turn, and any failure fails the run.
// A first argument naming a class runs that class alone, with the arguments after it.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<std::unique_ptr<QObject>> tests;
    tests.push_back(std::make_unique<TodoEntryTest>());
    tests.push_back(std::make_unique<TodoFileTest>());
    tests.push_back(std::make_unique<TodoWindowTest>());
    tests.push_back(std::make_unique<TodoDialogTest>());

    const char* only = argc > 1 ? argv[1] : nullptr;
    bool named = false;
    for (const auto& test : tests) {
        named = named || (only && std::strcmp(test->metaObject()->className(), only) == 0);
    }
    int failed = 0;
    for (const auto& test : tests) {
        if (!named) {
            failed += QTest::qExec(test.get(), argc, argv);
        } else if (std::strcmp(test->metaObject()->className(), only) == 0) {
            argv[1] = argv[0];
            failed += QTest::qExec(test.get(), argc - 1, argv + 1);
        }
    }
    return failed == 0 ? 0 : 1;
}
