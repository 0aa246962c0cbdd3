#include "support/TestMain.h"

#include <QApplication>
#include <QByteArray>
#include <QFileInfo>
#include <QMetaMethod>
#include <QProcess>
#include <QSet>
#include <QtTest>

#include <cstdio>
#include <map>
#include <vector>

namespace testing {

namespace {

struct TestClass {
    const QMetaObject* meta;
    TestFactory make;
};

std::map<QByteArray, TestClass>& registry() {
    static std::map<QByteArray, TestClass> classes;  // sorted by name: a stable order
    return classes;
}

// QtTest options that take the next argument as their value.
bool takesValue(const QByteArray& option) {
    static const QSet<QByteArray> withValue{
        "-o",          "-maxwarnings",   "-eventdelay",   "-keydelay",
        "-mousedelay", "-eventcounter",  "-minimumvalue", "-minimumtotal",
        "-iterations", "-median",        "-seed",         "-perfcounter",
        "-repeat",     "-callgrind-path"};
    return withValue.contains(option);
}

// The slots QtTest runs as test functions, in their order: private, without parameters,
// not the fixture slots and not the data tables.
QList<QByteArray> testFunctions(const QMetaObject* meta) {
    static const QSet<QByteArray> fixture{"init", "cleanup", "initTestCase", "cleanupTestCase"};
    QList<QByteArray> names;
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.methodType() != QMetaMethod::Slot || m.access() != QMetaMethod::Private ||
            m.parameterCount() != 0)
            continue;
        const QByteArray name = m.name();
        if (!fixture.contains(name) && !name.endsWith("_data") && !names.contains(name))
            names << name;
    }
    return names;
}

// Several classes writing to one -o file would each overwrite it: each gets its own
// file, the class name put before the extension.
QByteArray outputFor(const QByteArray& value, const QByteArray& className) {
    const int comma = value.lastIndexOf(',');
    const QByteArray file = comma < 0 ? value : value.left(comma);
    const QByteArray format = comma < 0 ? QByteArray() : value.mid(comma);
    if (file == "-")
        return value;
    const QFileInfo info(QString::fromLocal8Bit(file));
    QString named =
        info.path() + '/' + info.completeBaseName() + '.' + QString::fromLatin1(className);
    if (!info.suffix().isEmpty())
        named += '.' + info.suffix();
    return named.toLocal8Bit() + format;
}

}  // namespace

bool registerTestClass(const char* name, const QMetaObject* meta, TestFactory make) {
    registry()[QByteArray(name)] = {meta, std::move(make)};
    return true;
}

int runRegisteredTests(int argc, char** argv) {
    QList<QByteArray> options;  // with their values, in order (-datatags as well)
    QList<QByteArray> names;
    bool list = false;
    bool tags = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-functions") {
            list = true;
        } else if (arg == "-datatags") {
            tags = true;
            options << arg;
        } else if (arg.startsWith('-')) {
            options << arg;
            if (takesValue(arg) && i + 1 < argc)
                options << QByteArray(argv[++i]);
        } else {
            names << arg;
        }
    }

    // Class names narrow the run to those classes; function names pick within them.
    QSet<QByteArray> classes;
    QList<QByteArray> functions;
    for (const QByteArray& name : names) {
        if (registry().count(name))
            classes.insert(name);
        else
            functions << name;
    }
    std::map<QByteArray, QList<QByteArray>> picked;  // class -> the functions named for it
    bool unknown = false;
    for (const QByteArray& function : functions) {
        const int colon = function.indexOf(':');
        const QByteArray bare = colon < 0 ? function : function.left(colon);
        bool found = false;
        for (const auto& [name, test] : registry()) {
            if ((classes.isEmpty() || classes.contains(name)) &&
                testFunctions(test.meta).contains(bare)) {
                picked[name] << function;
                found = true;
            }
        }
        if (!found) {
            std::fprintf(stderr, "No test class%s has a test function named \"%s\".\n",
                         classes.isEmpty() ? "" : " named here", bare.constData());
            unknown = true;
        }
    }
    if (unknown || registry().empty()) {
        std::fprintf(stderr, "The test classes of this program:");
        for (const auto& entry : registry()) std::fprintf(stderr, " %s", entry.first.constData());
        std::fprintf(stderr, "\n");
        return 1;
    }

    std::vector<QByteArray> running;
    for (const auto& entry : registry()) {
        const QByteArray& name = entry.first;
        if (functions.isEmpty() ? classes.isEmpty() || classes.contains(name)
                                : picked.count(name) != 0)
            running.push_back(name);
    }

    if (list) {
        for (const QByteArray& name : running) {
            std::printf("%s:\n", name.constData());
            for (const QByteArray& f : testFunctions(registry().at(name).meta))
                std::printf("%s()\n", f.constData());
        }
        return 0;
    }

    if (tags && running.size() > 1) {
        // QtTest ends the process once it has listed a class's tags: a process per class,
        // each naming its one class.
        int failures = 0;
        for (const QByteArray& name : running) {
            QStringList args{QString::fromLatin1(name)};
            if (picked.count(name))
                for (const QByteArray& f : picked.at(name)) args << QString::fromLocal8Bit(f);
            args << QStringLiteral("-datatags");
            failures += QProcess::execute(QCoreApplication::applicationFilePath(), args) != 0;
        }
        return failures == 0 ? 0 : 1;
    }

    int failed = 0;
    for (const QByteArray& name : running) {
        QList<QByteArray> args{QByteArray(argv[0])};
        for (int i = 0; i < options.size(); ++i) {
            args << options[i];
            if (takesValue(options[i]) && i + 1 < options.size()) {
                ++i;
                args << (options[i - 1] == "-o" && running.size() > 1 ? outputFor(options[i], name)
                                                                      : options[i]);
            }
        }
        if (picked.count(name))
            args << picked.at(name);
        std::vector<char*> pointers;
        for (QByteArray& a : args) pointers.push_back(a.data());
        const std::unique_ptr<QObject> test = registry().at(name).make();
        failed += QTest::qExec(test.get(), int(pointers.size()), pointers.data()) != 0;
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace testing

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As QTEST_MAIN does: fonts and twips as at 96 dots per inch on any display.
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    // Windows under test close and open again; the program's lifetime is not theirs.
    QApplication::setQuitOnLastWindowClosed(false);
    return testing::runRegisteredTests(argc, argv);
}
