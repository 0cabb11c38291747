#include "platform/MediaModule.h"

#include "platform/PrivateModule.h"

#include <mutex>

namespace {

using Entries = const MediaEntries *(*)();

std::mutex openGuard;
// Kept for the process once found, as the module is: objects it made may outlive any caller.
const MediaEntries *found = nullptr;

} // namespace

QString MediaModule::path()
{
    return PrivateModule::path(QStringLiteral(K9_MEDIA_MODULE_NAME));
}

const MediaEntries *MediaModule::entries(QString *error)
{
    const std::lock_guard lock(openGuard);
    if (!found) {
        void *entry = nullptr;
        if (!PrivateModule::open(path(), {"k9_media_entries"}, &entry, error))
            return nullptr;
        found = reinterpret_cast<Entries>(entry)();
    }
    return found;
}
