// Whole-file reads and writes with the error texts that persistence failures
// carry: the C library's description of an OS error followed by
// " (os error N)", or a fixed text for failures that are not the OS's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pre_processor/common/error.h"
#include "pre_processor/common/memory.h"

namespace pre_processor::persistence {

inline constexpr std::string_view kNulInPathText = "file name contained an unexpected NUL byte";
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";
inline constexpr std::string_view kWriteZeroText = "failed to write whole buffer";

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// Reads the whole file; the size the file system reports at opening is the
// initial size of the buffer, and reading goes on to the end of file. On
// failure the error (kind Persistence) carries the error text only.
Result<Vec<std::uint8_t>> read_whole_file(std::string_view path);

// Replaces the file's content with `bytes` as one step: the bytes go to a new
// file beside it (mode 0666 before the umask, or the mode and owner of the file
// it replaces), are flushed to the disk, and the new file is renamed over the
// old one. A failure at any point (a full disk, a file-size limit) removes the
// new file and leaves the old one as it was; readers see the old or the new
// content, never a part. A symbolic link is followed to the file it points to,
// which is replaced. Devices and pipes, and a file in a folder that may not be
// added to, are written in place. Interrupted writes are retried. On failure
// the error carries the error text only, as opening the file for writing
// would report it (a folder: "Is a directory (os error 21)").
Status write_whole_file(std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace pre_processor::persistence
