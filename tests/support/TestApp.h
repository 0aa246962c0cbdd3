#pragma once

#include <QDate>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testing {

// A fresh application folder with an empty data/ beside the (pretended) executable,
// a fixed day, an end that is only counted, and form objects and tray menu made anew.
// Create one per test case (init()); its destructor puts everything back.
class TestApp {
public:
    explicit TestApp(const QDate& today = QDate(2004, 5, 10));
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    QString folder() const { return m_dir.path(); }
    QString dataFolder() const { return m_dir.path() + QStringLiteral("/data"); }
    QString dataFile(const QString& name) const { return dataFolder() + '/' + name; }
    int endCount() const { return *m_ends; }
    void setToday(const QDate& day);

private:
    QTemporaryDir m_dir;
    std::shared_ptr<int> m_ends;
};

}  // namespace testing
