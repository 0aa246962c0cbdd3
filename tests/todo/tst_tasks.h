#pragma once

#include "support/TestMain.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace taskstest {

// A fixture of tests/todo/ics, as it lies on disk.
QByteArray fixture(const QString& name);

}  // namespace taskstest

class ICalendarTest : public QObject {
    Q_OBJECT
private slots:
    void roundTripIsByteStable_data();
    void roundTripIsByteStable();
    void otherFoldingReadsTheSame();
    void structureKeptInOrder();
    void contentLine_data();
    void contentLine();
    void textEscapes_data();
    void textEscapes();
    void foldsOnCharacterBoundaries_data();
    void foldsOnCharacterBoundaries();
    void invalidUtf8ReadAsWindows1252();
    void skippedLines();
    void refused_data();
    void refused();
    void editChangesOnlyItsLine();
    void insertAndRemoveKeepComponentsInPlace();
};
