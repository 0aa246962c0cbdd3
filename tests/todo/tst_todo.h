#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class TodoEntryTest : public QObject {
    Q_OBJECT
private slots:
    void composeEntryText();
    void splitEntryText_data();
    void splitEntryText();
    void parseFileLine_data();
    void parseFileLine();
    void formatFileLine_data();
    void formatFileLine();
    void entryDate_data();
    void entryDate();
    void daysLeftText_data();
    void daysLeftText();
    void filterDescriptionText_data();
    void filterDescriptionText();
};

class TodoFileTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void readFile_data();
    void readFile();
    void writeFile_data();
    void writeFile();
    void missingFileIsCreatedEmpty();
    void unwritableCharacterKeepsOldFile();
    void unusableDataFolder_data();
    void unusableDataFolder();
    void writtenListReadsBack();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString todoPath;
};
