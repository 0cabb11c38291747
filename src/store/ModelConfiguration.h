#pragma once

#include <QString>

// Where a container keeps its store: a file, or memory only (gone when the process ends).
struct ModelConfiguration {
    QString filePath;             // empty when in memory
    bool isStoredInMemoryOnly = false;

    static ModelConfiguration onDisk(const QString &filePath) { return {filePath, false}; }
    static ModelConfiguration inMemory() { return {QString(), true}; }
};
