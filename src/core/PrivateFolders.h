#pragma once

#include <QString>

// Keeps what the application stores readable by its owner only. Folders it creates are 0700 and
// its files 0600 from the start; this narrows what an older build, another tool or a permissive
// umask left wider, such as a "~/.config/kestrel9" that already existed as 0755.
class PrivateFolders
{
public:
    struct Narrowed {
        int folders = 0;
        int files = 0;

        bool any() const { return folders > 0 || files > 0; }
        Narrowed &operator+=(const Narrowed &other);
    };

    // Removes group and other access from `root` and from everything below it (a 0755 folder
    // becomes 0700, a 0644 file 0600). Links below `root` are neither followed nor changed;
    // what cannot be changed is left as it is. Counts what it changed.
    static Narrowed narrowTree(const QString &root);

    // Run once at start: the data, state, config and cache folders are created owner-only when
    // missing and narrowed, with everything in them, when wider. Logs one INFO line when anything
    // had to be narrowed.
    static void secureAppFolders();
};
