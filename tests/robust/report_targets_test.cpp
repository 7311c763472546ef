// Report names that are not plain files: a symbolic link is followed and
// stays a link, a device or a FIFO with a reader is written in place and
// stays what it was, a directory, socket, read-only file or folder is
// refused (status 2) with the old content kept. No temporary file stays.
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "tests/robust/robust_run.h"

namespace {

using namespace robust_test;

enum class kind { regular, link, fifo, chardev, socket, directory };

kind kind_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return kind::regular;
  if (S_ISLNK(st.st_mode)) return kind::link;
  if (S_ISFIFO(st.st_mode)) return kind::fifo;
  if (S_ISCHR(st.st_mode)) return kind::chardev;
  if (S_ISSOCK(st.st_mode)) return kind::socket;
  if (S_ISDIR(st.st_mode)) return kind::directory;
  return kind::regular;
}

// Names of temporary files anywhere under dir.
std::string temporaries(const fs::path& dir) {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp") != std::string::npos) out += e.path().string() + " ";
  }
  return out;
}

// Reads a FIFO until its writer closes it, on a thread of its own. Opened
// before the program starts, so that the program finds a reader.
class fifo_reader {
 public:
  explicit fifo_reader(const fs::path& p) {
    fd_ = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    thread_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
          text_.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 && program_ended_.load()) {
          return;  // no writer any more (or never one), and none to come
        } else {
          ::usleep(1000);  // no writer yet: read() sees end of file at once
        }
      }
    });
  }
  std::string take() {
    program_ended_.store(true);
    thread_.join();
    ::close(fd_);
    return text_;
  }
  ~fifo_reader() {
    if (thread_.joinable()) take();
  }

 private:
  int fd_ = -1;
  std::atomic<bool> program_ended_{false};
  std::string text_;
  std::thread thread_;
};

struct target_case {
  const char* name;
  const char* xyz;  // the XYZ report name in the model
  // Makes the target; an empty text means the case runs; else it is skipped with that reason.
  std::function<std::string(const fs::path& dir)> make;
  int status;
  kind after;           // what the XYZ name is afterwards
  const char* holder;   // the file that holds the report (or the old content), or null
  bool report_written;  // holder has the new report (else its old content)
};

std::string old_text() { return "old report\r\n"; }

std::string make_nothing(const fs::path&) { return {}; }

TEST(report_targets, each_kind_of_target_gets_the_report_or_keeps_its_content) {
  const scratch ref;
  write_file(ref.dir / "input.dat", model());
  ASSERT_EQ(run_in(ref.dir).status, 0);
  const std::string report = read_file(ref.dir / "xyz.out");
  const std::string eigen = read_file(ref.dir / "eigen.out");
  const std::string csv = read_file(ref.dir / "RESPONCE.CSV");
  const bool root = ::geteuid() == 0;

  const target_case cases[] = {
      {"regular file", "xyz.out", [](const fs::path& d) { old_file(d / "xyz.out", old_text()); return std::string(); },
       0, kind::regular, "xyz.out", true},
      {"absent file", "xyz.out", make_nothing, 0, kind::regular, "xyz.out", true},
      {"symbolic link to a file", "xyz.out",
       [](const fs::path& d) {
         fs::create_directories(d / "shared");
         old_file(d / "shared/X.TXT", old_text());
         fs::create_symlink("shared/X.TXT", d / "xyz.out");
         return std::string();
       },
       0, kind::link, "shared/X.TXT", true},
      {"link to a link to a file", "xyz.out",
       [](const fs::path& d) {
         fs::create_directories(d / "shared");
         old_file(d / "shared/X.TXT", old_text());
         fs::create_symlink("X.TXT", d / "shared/Y.TXT");
         fs::create_symlink("shared/Y.TXT", d / "xyz.out");
         return std::string();
       },
       0, kind::link, "shared/X.TXT", true},
      {"dangling symbolic link", "xyz.out",
       [](const fs::path& d) {
         fs::create_directories(d / "shared");
         fs::create_symlink(d / "shared/new.TXT", d / "xyz.out");
         return std::string();
       },
       0, kind::link, "shared/new.TXT", true},
      {"FIFO with a reader", "xyz.out", [](const fs::path& d) { ::mkfifo((d / "xyz.out").c_str(), 0644); return std::string(); },
       0, kind::fifo, nullptr, true},
      {"FIFO without a reader", "xyz.out",
       [](const fs::path& d) { ::mkfifo((d / "xyz.out").c_str(), 0644); return std::string(); }, 2, kind::fifo,
       nullptr, false},
      {"character device", "xyz.out",
       [root](const fs::path& d) {
         if (!root) return std::string("making a device node needs root");
         if (::mknod((d / "xyz.out").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
           return std::string("mknod: ") + std::strerror(errno);
         const int fd = ::open((d / "xyz.out").c_str(), O_WRONLY);
         if (fd < 0) return std::string("device nodes do not open here: ") + std::strerror(errno);
         ::close(fd);
         return std::string();
       },
       0, kind::chardev, nullptr, true},
      {"socket", "xyz.out",
       [](const fs::path& d) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         const std::string p = (d / "xyz.out").string();
         if (p.size() >= sizeof a.sun_path) return std::string("folder name too long for a socket");
         std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
         const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
         ::close(s);
         return ok ? std::string() : std::string("bind: ") + std::strerror(errno);
       },
       2, kind::socket, nullptr, false},
      {"directory", "xyz.out", [](const fs::path& d) { fs::create_directories(d / "xyz.out"); return std::string(); },
       2, kind::directory, nullptr, false},
      {"read-only file", "xyz.out",
       [](const fs::path& d) { old_file(d / "xyz.out", old_text(), 0444); return std::string(); }, 2, kind::regular,
       "xyz.out", false},
      {"read-only folder", "ro/xyz.out",
       [root](const fs::path& d) {
         const fs::path ro = d / "ro";
         fs::create_directories(ro);
         if (!root) {
           old_file(ro / "xyz.out", old_text());
           ::chmod(ro.c_str(), 0555);
           return std::string();
         }
         // Root writes into any folder whatever its mode: a read-only mount instead.
         if (::mount("tmpfs", ro.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
           return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
         old_file(ro / "xyz.out", old_text());
         if (::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
           ::umount2(ro.c_str(), MNT_DETACH);
           return std::string("cannot remount read-only: ") + std::strerror(errno);
         }
         return std::string();
       },
       2, kind::regular, "ro/xyz.out", false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch s;
    write_file(s.dir / "input.dat", model("0", c.xyz));
    const std::string skip = c.make(s.dir);
    if (!skip.empty()) {
      std::printf("[ SKIPPED  ] %s: %s\n", c.name, skip.c_str());
      continue;
    }
    std::optional<fifo_reader> reader;
    if (std::string(c.name) == "FIFO with a reader") reader.emplace(s.dir / "xyz.out");
    const run_result r = run_in(s.dir);
    const std::string fifo_text = reader ? reader->take() : std::string();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(kind_of(s.dir / c.xyz), c.after);
    if (c.holder != nullptr) {
      EXPECT_EQ(kind_of(s.dir / c.holder), kind::regular);
      EXPECT_EQ(read_file(s.dir / c.holder), c.report_written ? report : old_text());
    }
    if (reader) {
      EXPECT_EQ(fifo_text, report);
    }
    if (c.status == 0) {
      EXPECT_EQ(read_file(s.dir / "eigen.out"), eigen);
      EXPECT_EQ(read_file(s.dir / "RESPONCE.CSV"), csv);
    } else {
      EXPECT_NE(r.err.find(c.xyz), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(s.dir / "eigen.out"));
      EXPECT_FALSE(fs::exists(s.dir / "RESPONCE.CSV"));
    }
    EXPECT_EQ(temporaries(s.dir), "");
    if (std::string(c.xyz) == "ro/xyz.out") {
      ::umount2((s.dir / "ro").c_str(), MNT_DETACH);
      ::chmod((s.dir / "ro").c_str(), 0755);
    }
  }
}

// Report names that reach the same file without being the same text, in a
// fresh folder where none of the files exists yet: refused before anything
// is written (status 2), whatever an earlier run left. The folder has a
// short name, since a report name holds 50 characters.
TEST(report_targets, names_that_reach_the_same_file_are_refused_before_anything_is_written) {
  struct clash_case {
    const char* name;
    std::function<std::string(const std::string& abs, const std::string& base)> xyz;
    const char* eigen;
  };
  const clash_case cases[] = {
      {"absolute path", [](const std::string& abs, const std::string&) { return abs + "/EIGEN.TXT"; }, "EIGEN.TXT"},
      {"through ..", [](const std::string&, const std::string& base) { return "../" + base + "/EIGEN.TXT"; },
       "EIGEN.TXT"},
      {"symbolic link to the folder", [](const std::string&, const std::string&) { return std::string("here/EIGEN.TXT"); },
       "EIGEN.TXT"},
      {"./", [](const std::string&, const std::string&) { return std::string("./EIGEN.TXT"); }, "EIGEN.TXT"},
      {"a folder and ..", [](const std::string&, const std::string&) { return std::string("sub/../EIGEN.TXT"); },
       "EIGEN.TXT"},
      {"trailing slash", [](const std::string&, const std::string&) { return std::string("EIGEN.TXT/"); }, "EIGEN.TXT"},
      {"doubled slash", [](const std::string&, const std::string&) { return std::string("XYZ.TXT"); }, "sub//../XYZ.TXT"},
      {"dangling link to the other report", [](const std::string&, const std::string&) { return std::string("link.txt"); },
       "EIGEN.TXT"},
      {"absolute path of the response file",
       [](const std::string& abs, const std::string&) { return abs + "/RESPONCE.CSV"; }, "EIGEN.TXT"},
      {"the input file through the linked folder",
       [](const std::string&, const std::string&) { return std::string("here/input.dat"); }, "EIGEN.TXT"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = "nc" + std::to_string(::getpid()) + "_" + std::to_string(n++);
    const fs::path dir = fs::temp_directory_path() / base;
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    fs::create_symlink(".", dir / "here");
    fs::create_symlink("EIGEN.TXT", dir / "link.txt");
    const std::string xyz = c.xyz(dir.string(), base);
    ASSERT_LE(xyz.size(), 50u);
    write_file(dir / "input.dat", model("0", xyz, c.eigen));
    const auto before = folder_state(dir);
    const run_result r = run_in(dir);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("would overwrite"), std::string::npos) << r.err;
    EXPECT_TRUE(folder_state(dir) == before) << testing::PrintToString(names(folder_state(dir)));
    fs::remove_all(dir);
  }
}

}  // namespace
