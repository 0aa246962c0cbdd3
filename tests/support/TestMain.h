#pragma once

#include <QObject>

#include <functional>
#include <memory>

// The one main() of every test program (TestMain.cpp). Each test class registers itself
// with VM_TEST_CLASS in its own source file, so no class can be left out of a program's
// run. On the command line:
//   (nothing)            every class of the program
//   ClassName            that class alone
//   function[:row] ...   each named function in the classes that have it
//   ClassName function   the function of that class only
// Other arguments are QtTest options (-v2, -o file,format, -maxwarnings n, ...) and go to
// every class that runs; -functions and -datatags list those of each class. A name that is neither
// a class nor a test function fails the run. Without QT_QPA_PLATFORM set, the tests run on the
// offscreen platform, as under CTest.
namespace testing {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

// Returns true so that it can initialise a static; the name is the class's own.
bool registerTestClass(const char* name, const QMetaObject* meta, TestFactory make);

// The QtTest entry for the registered classes (what main() calls).
int runRegisteredTests(int argc, char** argv);

}  // namespace testing

#define VM_TEST_CLASS(Class)                                                                   \
    namespace {                                                                                \
    const bool vmRegistered##Class = ::testing::registerTestClass(                             \
        #Class, &Class::staticMetaObject, [] { return std::unique_ptr<QObject>(new Class); }); \
    }
