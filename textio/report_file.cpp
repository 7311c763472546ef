#include "textio/report_file.h"

#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "textio/console.h"

namespace textio {
namespace {

constexpr std::size_t max_name_length = 259;
constexpr std::size_t flush_threshold = 1 << 16;
constexpr std::size_t max_component = 255;  // NAME_MAX on the usual file systems
constexpr int max_link_hops = 40;           // as the kernel's ELOOP limit

// The temporary names of the reports in progress, ready for a signal
// handler: a slot's name is written only while the slot is not armed, and
// the handler reads armed slots only.
struct temp_slot {
  std::atomic<bool> taken{false};
  std::atomic<bool> armed{false};
  char path[PATH_MAX] = {};
};
constexpr int slot_count = 32;
temp_slot slots[slot_count];
static_assert(std::atomic<bool>::is_always_lock_free);

int claim_slot() noexcept {
  for (int i = 0; i < slot_count; ++i) {
    if (!slots[i].taken.exchange(true)) return i;
  }
  return -1;  // more reports at once than slots: that one is not removed on a signal
}

void release_slot(int& i) noexcept {
  if (i < 0) return;
  slots[i].armed.store(false);
  slots[i].taken.store(false);
  i = -1;
}

// "dir/" of a path, or "" for a name in the working folder.
std::string dir_prefix(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string folder_of(const std::string& name) {
  const std::string d = dir_prefix(name);
  return d.empty() ? std::string(".") : d;
}

// The file a name reaches: symbolic links followed to their last target,
// which need not exist (a dangling link names the file to create).
std::string follow_links(const std::string& name, int& err) {
  std::string path = name;
  for (int hop = 0; hop < max_link_hops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
      err = n < 0 ? errno : ENAMETOOLONG;
      return path;
    }
    link.resize(static_cast<std::size_t>(n));
    path = link.front() == '/' ? link : dir_prefix(path) + link;
  }
  err = ELOOP;
  return path;
}

// "<name>.tmp" and six random letters beside the target, the last component
// shortened if the suffix would make it too long for the file system.
std::string temp_name(const std::string& name) {
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string dir = dir_prefix(name);
  std::string base = name.substr(dir.size());
  constexpr std::string_view suffix = ".tmp";
  constexpr std::size_t random_letters = 6;
  if (base.size() + suffix.size() + random_letters > max_component) {
    base.resize(max_component - suffix.size() - random_letters);
  }
  unsigned char r[random_letters] = {};
  if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    // Only the chance of a clash depends on these; O_EXCL catches one.
    static std::atomic<unsigned> counter{0};
    const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + counter++ * 40503u;
    for (std::size_t i = 0; i < random_letters; ++i) r[i] = static_cast<unsigned char>(seed >> (4 * i));
  }
  std::string out = dir + base + std::string(suffix);
  for (const unsigned char c : r) out += letters[c % (sizeof letters - 1)];
  return out;
}

[[noreturn]] void open_failed(const std::string& name, std::string_view reason) {
  fatal("report file \"" + name + "\" not opened: " + std::string(reason));
}

bool writable_bits(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

std::string report_target(std::string_view name) {
  const auto last = name.find_last_not_of(' ');
  int err = 0;
  return follow_links(std::string(name.substr(0, last == std::string_view::npos ? 0 : last + 1)), err);
}

// Two names that reach the same file: the same path once made absolute, with
// `.`, `..` and the symbolic links of what exists resolved (a report's own
// link is followed as the report does), or, when both exist, the same file on
// disk. A character device (/dev/null) takes any number of reports.
bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  const std::string ta = report_target(a), tb = report_target(b);
  std::error_code ec;
  if (fs::is_character_file(ta, ec)) return false;
  const auto resolved = [](const std::string& name) {
    std::error_code e;
    fs::path p = fs::weakly_canonical(fs::absolute(name, e), e);
    if (e) p = fs::absolute(name, e).lexically_normal();
    // "dir/name/" and "dir/name" are one name (the first cannot be a report).
    if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
    return p;
  };
  if (resolved(ta) == resolved(tb)) return true;
  return fs::equivalent(ta, tb, ec) && !ec;
}

void remove_temporary_files() noexcept {
  for (temp_slot& s : slots) {
    if (s.armed.load()) ::unlink(s.path);
  }
}

report_file::report_file(report_file&& other) noexcept
    : name_(std::move(other.name_)), target_(std::move(other.target_)), temp_(std::move(other.temp_)),
      pending_(std::move(other.pending_)), fd_(std::exchange(other.fd_, -1)),
      slot_(std::exchange(other.slot_, -1)), in_place_(other.in_place_),
      state_(std::exchange(other.state_, state::closed)) {}

report_file& report_file::operator=(report_file&& other) noexcept {
  if (this != &other) {
    discard();
    name_ = std::move(other.name_);
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    pending_ = std::move(other.pending_);
    fd_ = std::exchange(other.fd_, -1);
    slot_ = std::exchange(other.slot_, -1);
    in_place_ = other.in_place_;
    state_ = std::exchange(other.state_, state::closed);
  }
  return *this;
}

report_file::~report_file() { discard(); }

void report_file::discard() noexcept {
  if (state_ == state::closed) return;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!in_place_) ::unlink(temp_.c_str());
  release_slot(slot_);
  pending_.clear();
  state_ = state::closed;
}

void report_file::fail(std::string_view what, int err) {
  discard();
  fatal("report file \"" + name_ + "\": " + std::string(what) + ": " + std::strerror(err));
}

void report_file::open(std::string_view name) {
  if (is_open()) close();
  const auto last = name.find_last_not_of(' ');
  std::string given(name.substr(0, last == std::string_view::npos ? 0 : last + 1));
  if (given.empty()) open_failed(given, "empty file name");
  if (given.size() > max_name_length) open_failed(given, "file name longer than 259 characters");
  int link_err = 0;
  std::string target = follow_links(given, link_err);
  if (link_err != 0) open_failed(given, std::strerror(link_err));

  // An existing target must be writable; its mode passes on to the new file.
  // Root passes access(W_OK) regardless, so the mode bits decide as well.
  mode_t mode = 0;
  bool in_place = false;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) open_failed(given, std::strerror(EISDIR));
    // A report over a block device would overwrite a file system.
    if (S_ISBLK(st.st_mode)) open_failed(given, "a block device is not written as a report");
    if (!writable_bits(st)) open_failed(given, std::strerror(EACCES));
    if (::access(target.c_str(), W_OK) != 0) open_failed(given, std::strerror(errno));
    in_place = !S_ISREG(st.st_mode);
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    open_failed(given, std::strerror(errno));
  } else {
    // The folder must exist; the temporary file would fail too, but for its own name.
    struct stat dir {};
    if (::stat(folder_of(target).c_str(), &dir) != 0) open_failed(given, std::strerror(errno));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  if (in_place) {
    // Without O_NONBLOCK a FIFO nobody reads would hold the run forever.
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENXIO && S_ISFIFO(st.st_mode)) open_failed(given, "no process reads the FIFO");
      if (errno == ENXIO && S_ISSOCK(st.st_mode)) open_failed(given, "a socket is not written as a report");
      open_failed(given, std::strerror(errno));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    name_ = std::move(given);
    target_ = std::move(target);
    temp_.clear();
    fd_ = fd;
    in_place_ = true;
    state_ = state::writing;
    pending_.clear();
    return;
  }

  // The name is in its slot, armed, before the file exists, so a signal
  // at any moment after the file is made finds it.
  const int slot = claim_slot();
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = temp_name(target);
    const bool listed = slot >= 0 && temp.size() < PATH_MAX;
    if (listed) {
      slots[slot].armed.store(false);
      std::memcpy(slots[slot].path, temp.c_str(), temp.size() + 1);
      slots[slot].armed.store(true);
    }
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int err = errno;
      if (listed) slots[slot].armed.store(false);
      if (err != EEXIST) {
        int s = slot;
        release_slot(s);
        open_failed(given, std::strerror(err));
      }
    }
  }
  if (fd < 0) {
    int s = slot;
    release_slot(s);
    open_failed(given, std::strerror(EEXIST));
  }
  name_ = std::move(given);
  target_ = std::move(target);
  temp_ = std::move(temp);
  fd_ = fd;
  slot_ = slot;
  in_place_ = false;
  state_ = state::writing;
  pending_.clear();
  if (::fchmod(fd_, mode) != 0) fail("cannot set permissions", errno);
}

void report_file::write(std::string_view records) {
  if (state_ != state::writing) fatal("report file \"" + name_ + "\": write to a file that is not open");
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

void report_file::start_writeback() noexcept {
  // Only a hint: an error shows at the sync that completes the file.
  if (state_ == state::writing && !in_place_ && fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int report_file::sync_and_close() noexcept {
  int err = 0;
  // A device or FIFO has nothing to sync.
  if (!in_place_ && ::fsync(fd_) != 0) err = errno;
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

void report_file::finish() {
  if (state_ != state::writing) return;
  flush();
  if (const int err = sync_and_close(); err != 0) fail("write failed", err);
  state_ = state::finished;
}

bool report_file::put_in_place() {
  if (state_ == state::writing) finish();
  if (state_ != state::finished) return false;
  if (in_place_) {
    state_ = state::closed;
    return false;
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    fail("cannot replace the file", errno);
  }
  release_slot(slot_);
  state_ = state::closed;
  return true;
}

namespace {

// Makes the renames in a folder durable; a folder that cannot be synced is
// no failure of the report.
void sync_folder(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

void report_file::commit() {
  if (put_in_place()) sync_folder(folder_of(target_));
}

void report_file::close() {
  finish();
  commit();
}

void close_together(std::initializer_list<report_file*> files) {
  std::vector<report_file*> open;
  for (report_file* f : files) {
    if (f->state_ == report_file::state::writing) open.push_back(f);
  }
  // Each file is written out in turn, then synced while the next is written
  // out: the waits for the disk overlap instead of adding up. A failure is
  // reported as one file after the other would have met it: the sync of an
  // earlier file before the writing of a later one.
  std::vector<int> sync_error(open.size(), 0);
  std::vector<std::thread> syncs;
  syncs.reserve(open.size());
  const auto join = [&] {
    for (auto& t : syncs) {
      if (t.joinable()) t.join();
    }
  };
  const auto fail_first_sync = [&](std::size_t before) {
    join();
    for (std::size_t i = 0; i < before; ++i) {
      if (sync_error[i] != 0) open[i]->fail("write failed", sync_error[i]);
    }
  };
  try {
    for (std::size_t i = 0; i < open.size(); ++i) {
      // A failed write is reported after the syncs begun before it.
      std::string report;
      bool failed = false;
      {
        const fatal_capture held_report;
        try {
          open[i]->flush();
        } catch (const run_stop&) {
          failed = true;
          report = held_report.report();
        }
      }
      if (failed) {
        fail_first_sync(i);
        fatal(report);
      }
      report_file* f = open[i];
      int* err = &sync_error[i];
      bool started = false;
      if (i + 1 < open.size()) {
        try {
          // The signals that end a run stay with the thread that took them so far.
          const ending_signals_held held;
          syncs.emplace_back([f, err] { *err = f->sync_and_close(); });
          started = true;
        } catch (const std::system_error&) {
        }
      }
      if (!started) *err = f->sync_and_close();
    }
    fail_first_sync(open.size());
    for (report_file* f : open) f->state_ = report_file::state::finished;
  } catch (...) {
    join();
    for (report_file* f : files) f->discard();
    throw;
  }
  // The signals that end a run wait until every file is in place (a signal
  // in between would leave old and new outputs side by side).
  const ending_signals_held held;
  std::vector<std::string> folders;
  for (report_file* f : files) {
    if (f->put_in_place()) {
      std::string folder = folder_of(f->target_);
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    }
  }
  for (const std::string& folder : folders) sync_folder(folder);
}

}  // namespace textio
