#include "pre_processor/persistence/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include "pre_processor/common/cancellation.h"

namespace pre_processor::persistence {
namespace {

constexpr mode_t kNewFileMode = 0666;
constexpr std::size_t kMinReadChunk = 8192;
constexpr std::size_t kProbeSize = 32;
// The most one read() is asked for, so that a stop request is seen between
// reads that each end in milliseconds, however large the buffer has grown.
constexpr std::size_t kMaxReadCall = std::size_t{16} << 20;

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills
// the buffer); accept either.
[[maybe_unused]] const char* strerror_text(const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* strerror_text(int xsi_result, const char* buffer) {
  return xsi_result == 0 ? buffer : "Unknown error";
}

Error io_error(std::string text) { return {ErrorKind::Persistence, std::move(text)}; }
Error last_os_error() { return io_error(os_error_text(errno)); }

// The path as a C string, refused when it holds a NUL byte.
Result<std::string> c_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return io_error(std::string(kNulInPathText));
  return std::string(path);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now, reporting the failure of close itself.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The longest chain of symbolic links followed before giving up, as the kernel does.
constexpr int kMaxSymbolicLinks = 40;
// Room left in a file name for the temporary name's prefix and suffix.
constexpr std::size_t kMaxTemporaryStem = 200;
constexpr int kTemporaryNameAttempts = 16;

struct SplitPath {
  std::string folder;  // "." for a bare name
  std::string name;
};

// The folder and the final name of a path whose last component is a plain
// name; nothing for a path that ends in a separator, "." or "..".
std::optional<SplitPath> split_plain_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  return SplitPath{std::move(folder), std::move(name)};
}

// The path that a chain of symbolic links at `path` ends at (the path itself
// when it is no link or does not exist), so that saving through a link
// replaces the file it points to, not the link.
Result<std::string> follow_symbolic_links(std::string path) {
  for (int hops = 0; hops <= kMaxSymbolicLinks; ++hops) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::string link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX), '\0');
    const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
    if (length < 0) return last_os_error();
    link.resize(static_cast<std::size_t>(length));
    if (link.empty()) return io_error(os_error_text(ENOENT));
    if (link.front() != '/') {
      const std::size_t slash = path.rfind('/');
      if (slash != std::string::npos) link = path.substr(0, slash + 1) + link;
    }
    path = std::move(link);
  }
  return io_error(os_error_text(ELOOP));
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t read_retrying(int fd, std::uint8_t* into, std::size_t size) {
  ssize_t got;
  do {
    got = ::read(fd, into, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (put == 0) return io_error(std::string(kWriteZeroText));
    written += static_cast<std::size_t>(put);
  }
  return ok_status();
}

// Creates or truncates the file and writes it where it is.
Status write_in_place(const std::string& path, std::span<const std::uint8_t> bytes) {
  FileDescriptor file(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kNewFileMode));
  if (file.get() < 0) return last_os_error();
  if (Status written = write_all(file.get(), bytes); !written) return written;
  if (!file.close()) return last_os_error();
  return ok_status();
}

// A new file beside the target, removed again unless keep() is called.
struct TemporaryFile {
  std::string path;
  FileDescriptor descriptor{-1};
  bool kept = false;

  TemporaryFile() = default;
  TemporaryFile(TemporaryFile&& other) noexcept
      : path(std::move(other.path)), descriptor(other.descriptor.release()), kept(other.kept) {
    other.kept = true;
  }
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!kept) ::unlink(path.c_str());
  }
  void keep() { kept = true; }
};

std::string random_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device entropy;
  const std::uint64_t value = (std::uint64_t{entropy()} << 32) ^ entropy() ^ counter.fetch_add(1);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Created with the permission bits a new target would get (0666 less the
// umask), under a hidden name that no other writer picks.
Result<TemporaryFile> create_temporary_beside(const SplitPath& target) {
  const std::string stem = "." + target.name.substr(0, kMaxTemporaryStem) + ".tmp-";
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    TemporaryFile file;
    file.path = target.folder + "/" + stem + random_suffix();
    file.descriptor = FileDescriptor(open_retrying(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL, kNewFileMode));
    if (file.descriptor.get() >= 0) return file;
    file.keep();  // nothing was created
    if (errno != EEXIST) return last_os_error();
  }
  return io_error(os_error_text(EEXIST));
}

// The replacement keeps the permission bits (and, where allowed, the owner) of
// the file it replaces, as writing in place did.
void keep_owner_and_mode(int fd, const struct stat& existing) {
  if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
    [[maybe_unused]] const int ignored = ::fchown(fd, existing.st_uid, existing.st_gid);
  }
  ::fchmod(fd, existing.st_mode & 07777);
}

// Makes the rename durable. Some file systems cannot sync a folder; the file
// is in place either way.
void sync_folder(const std::string& folder) {
  FileDescriptor directory(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (directory.get() >= 0) ::fsync(directory.get());
}

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256];
  const char* description = strerror_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
  return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

// The bytes past a file's reported size (all of them for pipes and devices,
// which report none) are read into blocks of at most kMaxReadCall bytes, each
// as large as everything read before it, and joined at the end: no step
// of the reading, whether a read() or taking memory for the next block, deals
// with more than kMaxReadCall bytes, so a stop request is seen promptly
// however much an endless file has given. (Doubling one buffer instead makes
// each growth move everything read so far, in one step of seconds once the
// buffer holds gigabytes.)
Result<Vec<std::uint8_t>> read_whole_file(std::string_view path) {
  auto name = c_path(path);
  if (!name) return name.error();
  FileDescriptor file(open_retrying(name->c_str(), O_RDONLY));
  if (file.get() < 0) return last_os_error();

  struct stat status {};
  std::size_t reported_size = 0;
  if (::fstat(file.get(), &status) == 0 && status.st_size > 0) reported_size = static_cast<std::size_t>(status.st_size);
  Vec<Vec<std::uint8_t>> blocks;
  blocks.emplace_back(reported_size);
  std::size_t filled = 0;  // of the last block
  std::size_t total = 0;   // of all blocks
  for (;;) {
    // A pipe or a device can go on for ever; the caller can stop the reading.
    checkpoint();
    Vec<std::uint8_t>& block = blocks.back();
    if (filled == block.size()) {
      // Probe before taking another block, so that a file of exactly the
      // reported size is returned as it was read.
      std::uint8_t probe[kProbeSize];
      const ssize_t got = read_retrying(file.get(), probe, sizeof probe);
      if (got < 0) return last_os_error();
      if (got == 0) break;
      Vec<std::uint8_t>& next = blocks.emplace_back(std::clamp(total, kMinReadChunk, kMaxReadCall));
      std::memcpy(next.data(), probe, static_cast<std::size_t>(got));
      filled = static_cast<std::size_t>(got);
      total += filled;
      continue;
    }
    const ssize_t got = read_retrying(file.get(), block.data() + filled, std::min(block.size() - filled, kMaxReadCall));
    if (got < 0) return last_os_error();
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    total += static_cast<std::size_t>(got);
  }
  blocks.back().resize(filled);
  if (blocks.size() == 1) return std::move(blocks.front());
  Vec<std::uint8_t> bytes;
  bytes.reserve(total);
  for (Vec<std::uint8_t>& block : blocks) {
    checkpoint();
    bytes.insert(bytes.end(), block.begin(), block.end());
    Vec<std::uint8_t>().swap(block);
  }
  return bytes;
}

Status write_whole_file(std::string_view path, std::span<const std::uint8_t> bytes) {
  auto name = c_path(path);
  if (!name) return name.error();
  auto target = follow_symbolic_links(*name);
  if (!target) return target.error();

  struct stat existing {};
  const bool exists = ::stat(target->c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return last_os_error();
  if (exists && S_ISDIR(existing.st_mode)) return io_error(os_error_text(EISDIR));
  // Devices, pipes and names that end in a separator are written as they are:
  // there is nothing to swap in beside them.
  const std::optional<SplitPath> parts = split_plain_name(*target);
  if (!parts || (exists && !S_ISREG(existing.st_mode))) return write_in_place(*target, bytes);
  // Replacing by rename needs no write permission on the file itself; refuse
  // as opening it for writing would.
  if (exists && ::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) return last_os_error();

  auto temporary = create_temporary_beside(*parts);
  if (!temporary) {
    // A folder we may not add to, holding a file we may write: write in place.
    const int error_number = errno;
    if (exists && (error_number == EACCES || error_number == EPERM)) return write_in_place(*target, bytes);
    return temporary.error();
  }
  TemporaryFile& file = *temporary;
  if (exists) keep_owner_and_mode(file.descriptor.get(), existing);
  if (Status written = write_all(file.descriptor.get(), bytes); !written) return written;
  if (::fsync(file.descriptor.get()) != 0) return last_os_error();
  if (!file.descriptor.close()) return last_os_error();
  if (::rename(file.path.c_str(), target->c_str()) != 0) return last_os_error();
  file.keep();
  sync_folder(parts->folder);
  return ok_status();
}

}  // namespace pre_processor::persistence
