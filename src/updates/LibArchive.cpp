/*
 * Loads libarchive at run time and publishes a table of its functions through one atomic pointer.
 * open() fills the table under a mutex and stores the pointer only when every symbol was found;
 * functions() then reads it without locking, so open() must have succeeded first.
 */
#include "updates/LibArchive.h"

#include <QString>

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <type_traits>

namespace {

std::mutex openGuard;
// Kept for the process once open, as the library is.
std::atomic<const LibArchive *> openLibrary = nullptr;

} // namespace

std::optional<AppError> LibArchive::open()
{
    // Held through the whole load: a concurrent first caller waits, then finds the table already
    // set.
    const std::lock_guard lock(openGuard);
    if (openLibrary)
        return std::nullopt;
    void *handle = ::dlopen(K9_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return AppError::storage(QStringLiteral("archive library unavailable: ") + QString::fromLocal8Bit(::dlerror()));

    auto *library = new LibArchive;
    bool whole = true;
    const auto resolve = [&](auto &function, const char *name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
        whole = whole && function;
    };
// The name serves as both member and symbol, so each function resolved here needs a member spelled
// the same.
#define K9_RESOLVE(name) resolve(library->name, #name)
    K9_RESOLVE(archive_read_new);
    K9_RESOLVE(archive_read_free);
    K9_RESOLVE(archive_read_support_filter_gzip);
    K9_RESOLVE(archive_read_support_format_tar);
    K9_RESOLVE(archive_read_open_memory);
    K9_RESOLVE(archive_read_open_fd);
    K9_RESOLVE(archive_read_next_header);
    K9_RESOLVE(archive_read_data);
    K9_RESOLVE(archive_read_data_skip);
    K9_RESOLVE(archive_error_string);
    K9_RESOLVE(archive_entry_pathname);
    K9_RESOLVE(archive_entry_mode);
    K9_RESOLVE(archive_entry_hardlink);
    K9_RESOLVE(archive_entry_filetype);
    K9_RESOLVE(archive_entry_size);
    K9_RESOLVE(archive_entry_size_is_set);
    K9_RESOLVE(archive_entry_symlink);
#undef K9_RESOLVE
    if (!whole) {
        delete library;
        ::dlclose(handle);
        return AppError::storage(QStringLiteral("archive library incomplete: ") + QStringLiteral(K9_LIBARCHIVE_SONAME));
    }
    // Pairs with the acquire load in functions(): a thread that sees the pointer also sees the
    // filled members.
    openLibrary.store(library, std::memory_order_release);
    return std::nullopt;
}

const LibArchive &LibArchive::functions()
{
    return *openLibrary.load(std::memory_order_acquire);
}
