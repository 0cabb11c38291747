#pragma once

#include <QString>

#include <initializer_list>

// Our modules opened with dlopen rather than linked, so that a start maps neither them nor the
// libraries they bring: found in K9_PRIVATE_LIB_DIR beside the executable's folder, as installed.
// A module stays open for the process once its entry points were found.
class PrivateModule
{
public:
    PrivateModule() = delete;

    // Where the module file `fileName` is looked for.
    static QString path(const QString &fileName);

    // Opens the module at `path` and finds its entry points `names`, written in their order into
    // `entries`; false when it cannot be opened or lacks one, with the reason in `error`, and the
    // module is closed again.
    static bool open(const QString &path, std::initializer_list<const char *> names, void **entries, QString *error);
};
