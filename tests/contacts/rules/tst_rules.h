/*
 * Declares the two QObject classes whose private slots Qt Test runs as test functions; a slot
 * ending in _data supplies the rows for the slot of the same name, so the two must be renamed
 * together.
 */
#pragma once

#include "support/TestMain.h"

#include <QObject>

class FieldRulesTest : public QObject {
    Q_OBJECT
private slots:
    void filterAdmitsOrDrops_data();
    void filterAdmitsOrDrops();
    void filterAdmitsExactlyItsSet_data();
    void filterAdmitsExactlyItsSet();
    void pasteKeepsOnlyTheSet_data();
    void pasteKeepsOnlyTheSet();
    void step_data();
    void step();
    void clamp_data();
    void clamp();
    void normalise_data();
    void normalise();
    void leftChars_data();
    void leftChars();
};

class InternetActionsTest : public QObject {
    Q_OBJECT
private slots:
    void mailValue_data();
    void mailValue();
    void homepageValue_data();
    void homepageValue();
    void messengerValue_data();
    void messengerValue();
    void messengerAddressParts();
};
