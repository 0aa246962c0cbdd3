/*
 * Declares the QtTest classes for iCalendar text, for the mapping between tasks and lines and for
 * their pairing, plus a function that hands out fixture files. QtTest finds the tests through the
 * private slots and runs them in the order declared; a slot ending in _data fills the table for
 * the one named without it.
 */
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
    // The two are tied by name alone: renaming one without the other leaves the test without its
    // rows.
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

class TaskMappingTest : public QObject {
    Q_OBJECT
private slots:
    void lineFromTask_data();
    void lineFromTask();
    void lineFromTaskWithBase_data();
    void lineFromTaskWithBase();
    void descriptionFromSummary_data();
    void descriptionFromSummary();
    void descriptionAlwaysFitsWindows1252();
    void newTask();
    void lineGoesUpAndComesBack_data();
    void lineGoesUpAndComesBack();
    void upload_data();
    void upload();
    void uploadWithoutChangeSendsNothing_data();
    void uploadWithoutChangeSendsNothing();
    void mergeLines_data();
    void mergeLines();
    void resourceNameAndUid();
};

class TaskPairingTest : public QObject {
    Q_OBJECT
private slots:
    void pairLines_data();
    void pairLines();
    // Has no _data partner, as it builds its one large list itself.
    void pairLinesManyCleared();
    void pairFirstSync_data();
    void pairFirstSync();
};
