/*
 * Deletes a clip's recording when its URL names a local file.
 */
#include "chat/RecordedVoiceClip.h"

#include <QFile>

void RecordedVoiceClip::deleteFile() const
{
    if (url.isLocalFile())
        QFile::remove(url.toLocalFile());
}
