#include "textio/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "textio/console.h"

namespace textio {
namespace {

constexpr std::size_t max_name_length = 259;
constexpr std::size_t flush_threshold = 1 << 16;
constexpr std::size_t max_component = 255;  // NAME_MAX on the usual file systems

std::string folder_of(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1);
}

// "<name>.tmpXXXXXX" beside the target, the last component shortened if the
// suffix would make it too long for the file system.
std::string temp_template(const std::string& name) {
  const auto slash = name.rfind('/');
  const std::size_t base_start = slash == std::string::npos ? 0 : slash + 1;
  std::string base = name.substr(base_start);
  constexpr std::string_view suffix = ".tmpXXXXXX";
  if (base.size() + suffix.size() > max_component) base.resize(max_component - suffix.size());
  return name.substr(0, base_start) + base + std::string(suffix);
}

[[noreturn]] void open_failed(const std::string& name, std::string_view reason) {
  fatal("report file \"" + name + "\" not opened: " + std::string(reason));
}

}  // namespace

report_file::report_file(report_file&& other) noexcept
    : name_(std::move(other.name_)), temp_(std::move(other.temp_)), pending_(std::move(other.pending_)),
      fd_(std::exchange(other.fd_, -1)) {}

report_file& report_file::operator=(report_file&& other) noexcept {
  if (this != &other) {
    discard();
    name_ = std::move(other.name_);
    temp_ = std::move(other.temp_);
    pending_ = std::move(other.pending_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

report_file::~report_file() { discard(); }

void report_file::discard() noexcept {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_.c_str());
  fd_ = -1;
  pending_.clear();
}

void report_file::fail(std::string_view what, int err) {
  discard();
  fatal("report file \"" + name_ + "\": " + std::string(what) + ": " + std::strerror(err));
}

void report_file::open(std::string_view name) {
  if (is_open()) close();
  const auto last = name.find_last_not_of(' ');
  std::string target(name.substr(0, last == std::string_view::npos ? 0 : last + 1));
  if (target.empty()) open_failed(target, "empty file name");
  if (target.size() > max_name_length) open_failed(target, "file name longer than 259 characters");

  // An existing target must be writable; its mode passes on to the new file.
  // Root passes access(W_OK) regardless, so the mode bits decide as well.
  mode_t mode = 0;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) open_failed(target, std::strerror(EISDIR));
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) open_failed(target, std::strerror(EACCES));
    if (::access(target.c_str(), W_OK) != 0) open_failed(target, std::strerror(errno));
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    open_failed(target, std::strerror(errno));
  } else {
    // The folder must exist; mkstemp would report that too, but for the temp name.
    struct stat dir {};
    if (::stat(folder_of(target).c_str(), &dir) != 0) open_failed(target, std::strerror(errno));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  std::string temp = temp_template(target);
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) open_failed(target, std::strerror(errno));
  name_ = std::move(target);
  temp_ = std::move(temp);
  fd_ = fd;
  pending_.clear();
  if (::fchmod(fd_, mode) != 0) fail("cannot set permissions", errno);
}

void report_file::write(std::string_view records) {
  if (!is_open()) fatal("report file \"" + name_ + "\": write to a file that is not open");
  pending_ += records;
  if (pending_.size() >= flush_threshold) flush();
}

void report_file::write_empty() { write("\r\n"); }

void report_file::flush() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write failed", errno);
    }
    if (n == 0) fail("write failed", EIO);
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
}

void report_file::close() {
  if (!is_open()) return;
  flush();
  if (::fsync(fd_) != 0) fail("write failed", errno);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp_.c_str());
    fatal("report file \"" + name_ + "\": write failed: " + std::strerror(err));
  }
  if (::rename(temp_.c_str(), name_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp_.c_str());
    fatal("report file \"" + name_ + "\": cannot replace the file: " + std::strerror(err));
  }
  // Make the rename itself durable; a folder that cannot be synced is no failure of the report.
  const int dir = ::open(folder_of(name_).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace textio
