#pragma once

#include "platform/MediaEntries.h"

#include <QString>

// Qt Multimedia is reached through a module of its own, k9_media.so, opened when a voice note first
// plays or records or the camera first shows rather than with the application: a start maps neither
// Qt Multimedia nor its sound-server client and codecs. Opened once for the process; a module that
// cannot be opened is tried again by a later call.
class MediaModule
{
public:
    MediaModule() = delete;

    // Where the module is looked for.
    static QString path();

    // What the module offers; none when it cannot be opened, with the reason in `error`.
    static const MediaEntries *entries(QString *error = nullptr);
};
