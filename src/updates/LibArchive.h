#pragma once

#include "core/AppError.h"

#include <archive.h>
#include <archive_entry.h>

#include <optional>

// libarchive, opened the first time an update archive is read rather than with the application:
// most runs read none, and the library brings four more with it. Its functions keep their names,
// as members.
struct LibArchive
{
    decltype(&::archive_read_new) archive_read_new = nullptr;
    decltype(&::archive_read_free) archive_read_free = nullptr;
    decltype(&::archive_read_support_filter_gzip) archive_read_support_filter_gzip = nullptr;
    decltype(&::archive_read_support_format_tar) archive_read_support_format_tar = nullptr;
    decltype(&::archive_read_open_memory) archive_read_open_memory = nullptr;
    decltype(&::archive_read_open_fd) archive_read_open_fd = nullptr;
    decltype(&::archive_read_next_header) archive_read_next_header = nullptr;
    decltype(&::archive_read_data) archive_read_data = nullptr;
    decltype(&::archive_read_data_skip) archive_read_data_skip = nullptr;
    decltype(&::archive_error_string) archive_error_string = nullptr;
    decltype(&::archive_entry_pathname) archive_entry_pathname = nullptr;
    decltype(&::archive_entry_mode) archive_entry_mode = nullptr;
    decltype(&::archive_entry_hardlink) archive_entry_hardlink = nullptr;
    decltype(&::archive_entry_filetype) archive_entry_filetype = nullptr;
    decltype(&::archive_entry_size) archive_entry_size = nullptr;
    decltype(&::archive_entry_size_is_set) archive_entry_size_is_set = nullptr;
    decltype(&::archive_entry_symlink) archive_entry_symlink = nullptr;

    // Opens the library once for the process; the error when it cannot be opened whole, which a
    // later call tries again.
    static std::optional<AppError> open();
    // The functions, once open() has succeeded.
    static const LibArchive &functions();
};
