// What a confined thread can and cannot do. The confinement is applied in a forked child, so
// that this test process stays free; the child runs each row and reports how it went.

#include "service/host/host.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "files/host/host.hpp"
#include "http/router.hpp"
#include "service/log.hpp"
#include "service/server.hpp"
#include "support/scratch_dir.hpp"

namespace {

// One operation to try under confinement. The attempt runs in the forked child, so what it
// captures by reference is the child's copy of the test's memory, while descriptors opened before
// the fork still refer to the same open files and sockets.
struct Row {
  const char* what;
  std::function<bool()> attempt;  // true when the operation succeeded
  bool allowed;
};

// Crosses the pipe as raw bytes, which works because both ends are the same program and the struct
// holds no pointers. The error explains a failure; it is not compared with anything.
struct Outcome {
  bool succeeded = false;
  int error = 0;
};

// Forks; the child runs `confine`, then each row's attempt, and sends back what happened. An
// attempt that replaced or ended the child leaves the rest of the outcomes missing.
std::vector<Outcome> attempt_in_child(const std::function<void()>& confine,
                                      const std::vector<Row>& rows) {
  std::array<int, 2> ends{};
  // Close-on-exec matters for the row that runs another program: if that were let through, the
  // write end would close with the old image and the parent would see end of file.
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::generic_category().message(errno);
    return {};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    // Confinement comes after the fork and after the pipe is made, so the child reports through a
    // descriptor it already holds.
    confine();
    for (const Row& row : rows) {
      // Cleared so that an attempt failing without setting errno does not report the error of the
      // row before.
      errno = 0;
      Outcome outcome;
      outcome.succeeded = row.attempt();
      // Taken before the write below, which could change errno.
      outcome.error = errno;
      // The child leaves through _exit on both paths, so it never returns into the test framework,
      // and the parent's exit handlers and buffered output are not run a second time.
      if (::write(ends[1], &outcome, sizeof outcome) != sizeof outcome) {
        ::_exit(2);
      }
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  std::vector<Outcome> outcomes;
  Outcome outcome;
  // Ends at end of file, which comes once no write end is open. That is why the parent closes its
  // own copy first; otherwise this read would wait for ever. Reading before waiting also keeps a
  // child from blocking on a full pipe.
  while (::read(ends[0], &outcome, sizeof outcome) == sizeof outcome) {
    outcomes.push_back(outcome);
  }
  ::close(ends[0]);
  // Reaps the child. The status is not looked at, since an early end already shows as missing
  // outcomes.
  int status = 0;
  ::waitpid(child, &status, 0);
  return outcomes;
}

// The size check guards the indexing below: on a mismatch ASSERT_EQ returns from this function,
// though the calling test goes on. With 3 outcomes for 5 rows, rows 0 to 2 reported and the child
// ended during rows[3].
void expect_rows(const std::vector<Row>& rows, const std::vector<Outcome>& outcomes) {
  ASSERT_EQ(outcomes.size(), rows.size()) << "the child ended early, after row " << outcomes.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(outcomes[i].succeeded, rows[i].allowed)
        << rows[i].what << " (" << std::generic_category().message(outcomes[i].error) << ")";
  }
}

bool opens(const std::filesystem::path& path, int flags) {
  // The mode counts only when the flags create a file (O_CREAT or O_TMPFILE); otherwise the kernel
  // ignores it.
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    return false;
  }
  ::close(fd);
  return true;
}

bool reads(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::array<char, 16> buffer{};
  // At least one byte must arrive, so an empty file would count as a failure.
  const bool read = fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0;
  if (fd >= 0) {
    ::close(fd);
  }
  return read;
}

// openat2 with parameters at `how`, as the open at once makes it.
bool opens_with(const std::filesystem::path& path, const void* how) {
  // The flags travel in memory at `how`, not in the call's arguments. A seccomp filter sees the
  // pointer but cannot read what it points to, so it can judge this call by address alone.
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), how, sizeof(open_how));
  if (fd < 0) {
    return false;
  }
  ::close(static_cast<int>(fd));
  return true;
}

bool reads_with_flags(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::array<char, 16> buffer{};
  iovec piece{buffer.data(), buffer.size()};
  // Reads at offset 0 into a single piece. With RWF_NOWAIT the call fails rather than wait for the
  // disk, so it needs the file's pages to be in memory already.
  const bool read = fd >= 0 && ::preadv2(fd, &piece, 1, 0, flags) > 0;
  if (fd >= 0) {
    ::close(fd);
  }
  return read;
}

// sched_setscheduler(2) for `thread` (0: the calling one): whether the call is let through.
bool takes_policy(pid_t thread, int policy, int priority) {
  sched_param parameters{};
  // The batch and idle policies demand priority 0; a real-time policy such as SCHED_FIFO demands
  // at least 1. A wrong value would fail with EINVAL whatever the confinement does.
  parameters.sched_priority = priority;
  return ::sched_setscheduler(thread, policy, &parameters) == 0;
}

// cachestat(2), newer than this C library's headers: whether the call is let through.
bool asks_what_is_in_memory(const std::filesystem::path& path) {
  constexpr long kCachestatCall = 451;
  const int fd = ::open(path.c_str(), O_RDONLY);
  // Offset 0 and length 0 ask about the whole file, from its start to its end. The five zeroed
  // words below receive the kernel's page counts.
  std::array<std::uint64_t, 2> range{0, 0};
  std::array<std::uint64_t, 5> status{};
  const bool asked = fd >= 0 && ::syscall(kCachestatCall, fd, range.data(), status.data(), 0) == 0;
  if (fd >= 0) {
    ::close(fd);
  }
  return asked;
}

bool lists(const std::filesystem::path& path) {
  std::error_code error;
  // The constructor opens the directory and reads its first entry, so both steps are tested. An
  // empty directory gives the end iterator and counts as a failure, which is why the tests list
  // one holding a file.
  const std::filesystem::directory_iterator entries(path, error);
  return !error && entries != std::filesystem::directory_iterator();
}

bool status_shows(const std::string& wanted) {
  // Asks about the calling thread, not the process, because no_new_privs and seccomp filters
  // belong to each thread.
  std::ifstream status("/proc/thread-self/status");
  std::stringstream text;
  text << status.rdbuf();
  return text.str().find(wanted) != std::string::npos;
}

// A loopback listening socket with one connection waiting to be accepted, and a connected pair.
struct HeldSockets {
  // Binds to port 0, so the kernel picks a free port, and getsockname then writes the choice back
  // into the address. The connect that follows completes without an accept, because the kernel
  // finishes the handshake and queues the connection itself.
  HeldSockets() {
    listening = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    EXPECT_EQ(::bind(listening, generic, size), 0);
    EXPECT_EQ(::listen(listening, 4), 0);
    EXPECT_EQ(::getsockname(listening, generic, &size), 0);
    waiting_client = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(waiting_client, generic, size), 0);
    unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()), 0);
    // Copied after getsockname, so it carries the port really chosen and not 0.
    listening_address = address;
  }
  // A copy would close the same descriptors a second time.
  HeldSockets(const HeldSockets&) = delete;
  HeldSockets& operator=(const HeldSockets&) = delete;
  ~HeldSockets() {
    for (const int fd : {listening, waiting_client, unconnected, pair[0], pair[1]}) {
      ::close(fd);
    }
  }

  int listening = -1;
  int waiting_client = -1;
  // Made ahead of confinement so that its row tests connecting alone; making a socket is refused
  // in a row of its own.
  int unconnected = -1;
  std::array<int, 2> pair{};
  sockaddr_in listening_address{};
};

TEST(Confinement, ReadsAndServesHeldSocketsButCannotWriteRunConnectOrExecute) {
  // GTEST_SKIP returns from the test here, before anything is forked.
  if (!service::host::kConfinementBuilt) {
    GTEST_SKIP() << "this build serves unconfined: its sanitizer runtime needs refused calls";
  }
  const test_support::ScratchDir scratch;
  const auto file = scratch.write_file("page.txt", "some text\n");
  const auto directory = scratch.write_file("dir/entry.txt", "listed\n").parent_path();
  const auto empty = scratch.make_dir("empty");
  const auto fresh = scratch.path() / "fresh.txt";
  // Opened for writing because ftruncate fails on a read-only descriptor anyway; this way the
  // refusal has to come from the confinement.
  const int opened_before = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(opened_before, 0);
  HeldSockets sockets;
  // Taken before the fork: in the child this names another process, while getpid() there names the
  // child itself.
  const pid_t parent = ::getpid();
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  // The open at once's own parameters pass where the kernel sealed them; any others never do,
  // truncating ones least of all.
  const files::host::AtOnceOpenParameters at_once = files::host::at_once_open_parameters();
  // Static, so it has an address of its own, apart from the sealed parameters, and the lambda can
  // use it without a capture.
  static const open_how kTruncating{O_RDONLY | O_TRUNC, 0, RESOLVE_CACHED};

  // The rows run in this order in a single child, so an operation wrongly let through, such as the
  // unlink, can make later rows fail too. Look at the first failure first.
  const std::vector<Row> rows{
      {"the thread shows no new privileges", [] { return status_shows("NoNewPrivs:\t1"); }, true},
      {"the thread shows a seccomp filter", [] { return status_shows("Seccomp:\t2"); }, true},
      {"reading a file", [&] { return reads(file); }, true},
      {"listing a directory", [&] { return lists(directory); }, true},
      {"opening a directory read-only", [&] { return opens(directory, O_RDONLY | O_DIRECTORY); },
       true},
      {"opening for writing", [&] { return opens(file, O_WRONLY); }, false},
      {"opening for reading and writing", [&] { return opens(file, O_RDWR); }, false},
      {"opening to append", [&] { return opens(file, O_WRONLY | O_APPEND); }, false},
      {"creating a file", [&] { return opens(fresh, O_WRONLY | O_CREAT); }, false},
      {"creating a file opened read-only", [&] { return opens(fresh, O_RDONLY | O_CREAT); }, false},
      {"truncating on open", [&] { return opens(file, O_RDONLY | O_TRUNC); }, false},
      {"opening at once", [&] { return opens_with(file, at_once.address); }, at_once.sealed},
      {"opening at once with parameters of its own", [&] { return opens_with(file, &kTruncating); },
       false},
      {"unsealing the parameters of the open at once",
       [&] {
         // Paired with the row of the open at once: with sealed parameters the open passes and
         // this change of protection fails; without the seal the open is refused and this passes.
         // Sealed memory keeps its protection, so its contents cannot be swapped behind an
         // approved address.
         return ::mprotect(const_cast<void*>(at_once.address), 4096, PROT_READ | PROT_WRITE) == 0;
       },
       !at_once.sealed},
      {"reading what is in memory without waiting",
       [&] { return reads_with_flags(file, RWF_NOWAIT); }, true},
      {"reading with other flags", [&] { return reads_with_flags(file, RWF_HIPRI); }, false},
      {"asking what of a file is in memory", [&] { return asks_what_is_in_memory(file); }, true},
      {"its own thread taking the batch policy", [] { return takes_policy(0, SCHED_BATCH, 0); },
       true},
      {"its own thread taking a real-time policy", [] { return takes_policy(0, SCHED_FIFO, 1); },
       false},
      {"its own thread taking the idle policy", [] { return takes_policy(0, SCHED_IDLE, 0); },
       false},
      {"another process taking the batch policy",
       [&] { return takes_policy(parent, SCHED_BATCH, 0); }, false},
      {"truncating a path", [&] { return ::truncate(file.c_str(), 0) == 0; }, false},
      {"truncating a file opened before", [&] { return ::ftruncate(opened_before, 0) == 0; },
       false},
      {"an unnamed temporary file", [&] { return opens(empty, O_TMPFILE | O_RDWR); }, false},
      {"unlinking", [&] { return ::unlink(file.c_str()) == 0; }, false},
      {"renaming", [&] { return ::rename(file.c_str(), fresh.c_str()) == 0; }, false},
      {"making a directory", [&] { return ::mkdir((scratch.path() / "new").c_str(), 0700) == 0; },
       false},
      {"removing a directory", [&] { return ::rmdir(empty.c_str()) == 0; }, false},
      {"changing a mode", [&] { return ::chmod(file.c_str(), 0777) == 0; }, false},
      {"making a symbolic link", [&] { return ::symlink(file.c_str(), fresh.c_str()) == 0; },
       false},
      {"running /bin/true",
       [] {
         // A successful execve does not return, so a breach here shows up as missing outcomes and
         // not as a row that succeeded.
         std::array<char*, 2> arguments{const_cast<char*>("/bin/true"), nullptr};
         return ::execve(arguments[0], arguments.data(), environ) == 0;
       },
       false},
      {"starting a process",
       [] {
         // If a process did start, it must end at once; otherwise it would go on through the
         // remaining rows and write outcomes of its own into the shared pipe.
         const pid_t started = ::fork();
         if (started == 0) {
           ::_exit(0);
         }
         return started > 0 && ::waitpid(started, nullptr, 0) == started;
       },
       false},
      {"starting a thread",
       [] {
         // Threads must still start although fork is refused. std::thread reports failure by
         // throwing, so the code is copied into errno for the outcome to carry.
         try {
           std::thread([] {}).join();
           return true;
         } catch (const std::system_error& failure) {
           errno = failure.code().value();
           return false;
         }
       },
       true},
      {"making a socket", [] { return ::socket(AF_INET, SOCK_STREAM, 0) >= 0; }, false},
      {"connecting a socket made before",
       [&] {
         const auto* address = reinterpret_cast<const sockaddr*>(&sockets.listening_address);
         // The target is listening with a backlog of 4 and one connection queued, so unconfined
         // this would succeed.
         return ::connect(sockets.unconnected, address, sizeof sockets.listening_address) == 0;
       },
       false},
      {"accepting a waiting connection",
       [&] {
         // Returns at once, because the constructor of the held sockets already queued one
         // connection. A second accept here would block the child.
         const int accepted = ::accept4(sockets.listening, nullptr, nullptr, SOCK_CLOEXEC);
         return accepted >= 0 && ::send(accepted, "x", 1, 0) == 1 && ::close(accepted) == 0;
       },
       true},
      {"sending and receiving on a socket pair",
       [&] {
         std::array<char, 4> received{};
         // Four bytes fit in the socket's buffer, so one thread can send and then receive without
         // blocking itself.
         return ::send(sockets.pair[0], "ping", 4, 0) == 4 &&
                ::recv(sockets.pair[1], received.data(), received.size(), 0) == 4;
       },
       true},
      {"writing to standard error", [] { return ::write(STDERR_FILENO, "", 0) == 0; }, true},
      {"random bytes",
       [] {
         std::array<char, 30> bytes{};
         // Requests of up to 256 bytes are not cut short once the kernel's generator is ready, so
         // the full 30 can be demanded.
         return ::getrandom(bytes.data(), bytes.size(), 0) == 30;
       },
       true},
      {"making memory executable",
       [&] { return ::mprotect(page, 4096, PROT_READ | PROT_EXEC) == 0; }, false},
      {"mapping executable memory",
       [] {
         // Unlike the row above, which changes an existing page, this asks for an executable page
         // from the start; both ways have to be closed.
         return ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
                MAP_FAILED;
       },
       false},
      {"mapping writable memory",
       [] {
         // Thread stacks and large allocations need such mappings, so the confinement must tell
         // them apart from executable ones.
         return ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
                MAP_FAILED;
       },
       true},
      {"signalling its own process", [] { return ::kill(::getpid(), 0) == 0; }, true},
      {"signalling another process", [&] { return ::kill(parent, 0) == 0; }, false},
  };
  // Only the child calls confine_this_thread; this process stays free to make the checks below and
  // run later tests.
  expect_rows(rows, attempt_in_child(service::host::confine_this_thread, rows));

  // Nothing the child tried left a mark.
  EXPECT_TRUE(std::filesystem::exists(file));
  // "some text" and its line feed make 10 bytes, so any truncation shows.
  EXPECT_EQ(std::filesystem::file_size(file), 10U);
  // Would exist if creating, renaming or linking had gone through.
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::exists(empty));
  // perms::all is 0777, the mode the chmod row asked for.
  EXPECT_NE(std::filesystem::status(file).permissions(), std::filesystem::perms::all);
  ::munmap(page, 4096);
  ::close(opened_before);
}

TEST(Confinement, WithoutSealedParametersNoOpenAtOnceCanWriteCreateOrTruncate) {
  if (!service::host::kConfinementBuilt) {
    GTEST_SKIP() << "this build serves unconfined: its sanitizer runtime needs refused calls";
  }
  const test_support::ScratchDir scratch;
  const auto file = scratch.write_file("page.txt", "some text\n");
  const auto empty = scratch.make_dir("empty");
  const auto fresh = scratch.path() / "fresh.txt";
  // Where Landlock refuses truncation as well as every write, openat2 is let through with any
  // parameters; without such a Landlock it is refused, and every open waits on a blocking thread.
  const bool landlock_truncates =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 3;
  // The version query above returns -1 on a kernel without Landlock, so the comparison with 3 then
  // gives false.
  const files::host::AtOnceOpenParameters at_once = files::host::at_once_open_parameters();
  // Harmless flags at an address other than the prepared one: here the address is not what
  // decides.
  static const open_how kReading{O_RDONLY | O_CLOEXEC, 0, RESOLVE_CACHED};
  // No RESOLVE_CACHED from here on: the kernel itself turns that down together with truncating or
  // creating, and the refusal would then say nothing about the confinement.
  static const open_how kTruncating{O_RDONLY | O_TRUNC, 0, 0};
  static const open_how kWriting{O_WRONLY, 0, 0};
  static const open_how kReadingAndWriting{O_RDWR, 0, 0};
  static const open_how kAppending{O_WRONLY | O_APPEND, 0, 0};
  // A mode goes with O_CREAT and O_TMPFILE alone; openat2 rejects a non-zero mode with any other
  // flags as invalid, which is why the writing parameters carry 0.
  static const open_how kCreating{O_WRONLY | O_CREAT, 0600, 0};
  static const open_how kCreatingReadOnly{O_RDONLY | O_CREAT, 0600, 0};
  static const open_how kTemporary{O_TMPFILE | O_RDWR, 0600, 0};

  // With Landlock version 3 or later the first two rows must pass, with version 2 or none they
  // must fail. The writing rows must fail either way: through Landlock in the one case, through
  // the refused call in the other.
  const std::vector<Row> rows{
      {"opening at once", [&] { return opens_with(file, at_once.address); }, landlock_truncates},
      {"opening with parameters of its own to read", [&] { return opens_with(file, &kReading); },
       landlock_truncates},
      {"reading a file", [&] { return reads(file); }, true},
      {"truncating on open", [&] { return opens_with(file, &kTruncating); }, false},
      {"opening for writing", [&] { return opens_with(file, &kWriting); }, false},
      {"opening a device for writing", [&] { return opens_with("/dev/null", &kWriting); }, false},
      {"opening for reading and writing", [&] { return opens_with(file, &kReadingAndWriting); },
       false},
      {"opening to append", [&] { return opens_with(file, &kAppending); }, false},
      {"creating a file", [&] { return opens_with(fresh, &kCreating); }, false},
      {"creating a file opened read-only", [&] { return opens_with(fresh, &kCreatingReadOnly); },
       false},
      {"an unnamed temporary file", [&] { return opens_with(empty, &kTemporary); }, false},
      {"truncating a path", [&] { return ::truncate(file.c_str(), 0) == 0; }, false},
  };
  expect_rows(rows, attempt_in_child(service::host::confine_this_thread_without_sealed_open, rows));

  EXPECT_EQ(std::filesystem::file_size(file), 10U);
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

// Landlock on its own: it refuses each kind of change with EACCES wherever it is asked, as a
// second wall behind the system-call filter, and leaves reading alone. (Truncation it leaves to
// the filter.)
TEST(Confinement, LandlockLeavesTheFileSystemReadOnly) {
  const test_support::ScratchDir scratch;
  const auto file = scratch.write_file("page.txt", "some text\n");
  const auto directory = scratch.write_file("dir/entry.txt", "listed\n").parent_path();
  const auto fresh = scratch.path() / "fresh.txt";
  // Landlock checks rights when a file is opened, so this descriptor stays writable. Its row
  // appends one byte, taking the file from 10 to 11, so the end of this test checks that the file
  // exists and not its size.
  const int opened_before = ::open(file.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(opened_before, 0);

  // Requires EACCES, so that a failure for another reason does not pass as a refusal. The argument
  // is evaluated first, leaving errno as the attempt set it. A refusal thus makes the attempt
  // true, and all rows here expect true.
  const auto refused = [](bool succeeded) { return !succeeded && errno == EACCES; };
  const std::vector<Row> rows{
      {"reading a file", [&] { return reads(file); }, true},
      {"listing a directory", [&] { return lists(directory); }, true},
      {"writing to a file opened before", [&] { return ::write(opened_before, "x", 1) == 1; },
       true},
      {"opening for writing", [&] { return refused(opens(file, O_WRONLY)); }, true},
      {"creating a file", [&] { return refused(opens(fresh, O_WRONLY | O_CREAT)); }, true},
      {"unlinking", [&] { return refused(::unlink(file.c_str()) == 0); }, true},
      {"renaming", [&] { return refused(::rename(file.c_str(), fresh.c_str()) == 0); }, true},
      {"making a directory",
       [&] { return refused(::mkdir((scratch.path() / "new").c_str(), 0700) == 0); }, true},
      {"making a symbolic link",
       [&] { return refused(::symlink(file.c_str(), fresh.c_str()) == 0); }, true},
  };
  // A second pipe, because the first carries outcomes alone and the confining step returns
  // nothing.
  std::array<int, 2> verdict{};
  ASSERT_EQ(::pipe(verdict.data()), 0);
  const auto outcomes = attempt_in_child(
      [&] {
        const char restricted = service::host::restrict_file_system_to_reading() ? 1 : 0;
        (void)!::write(verdict[1], &restricted, 1);
      },
      rows);
  char restricted = 0;
  // The child has ended by the time attempt_in_child returns, so the byte it wrote before its
  // first row is already waiting.
  const bool offered = ::read(verdict[0], &restricted, 1) == 1 && restricted == 1;
  ::close(verdict[0]);
  ::close(verdict[1]);
  ::close(opened_before);
  // Must come before the rows are judged: without Landlock the child really did write, rename and
  // unlink, and its outcomes mean nothing.
  if (!offered) {
    GTEST_SKIP() << "this kernel offers no Landlock";
  }
  expect_rows(rows, outcomes);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

// The listening socket of this process on `port`.
int listening_socket_on(std::uint16_t port) {
  // Starts after the three standard streams. Numbers that are not open, or not sockets, fail in
  // getsockname and are passed over.
  for (int fd = 3; fd < 1024; ++fd) {
    // Large enough for an IPv4 address too, and the port lies at the same offset in both layouts,
    // so sin6_port is right for either family.
    sockaddr_in6 address{};
    socklen_t size = sizeof address;
    int listening = 0;
    socklen_t listening_size = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listening_size) == 0 &&
        listening == 1 && ntohs(address.sin6_port) == port) {
      return fd;
    }
  }
  return -1;
}

// The program's way out, taken by a confined serve loop: when accepting fails for good, the
// fatal line is still written and the process still ends with status 1.
TEST(Confinement, AConfinedServeLoopStillWritesTheFatalLineAndExitsWithOne) {
  if (!service::host::kConfinementBuilt) {
    GTEST_SKIP() << "this build serves unconfined: its sanitizer runtime needs refused calls";
  }
  std::array<int, 2> standard_error{};
  ASSERT_EQ(::pipe2(standard_error.data(), O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(standard_error[1], STDERR_FILENO);
    http::Router router;
    // Port 0 lets the kernel choose, so the port is asked of the server after it has begun
    // listening.
    service::Server server(router, service::write_log_line,
                           service::ServerSettings{.port = 0, .workers = 1, .confined = true});
    // A value here means that listening failed; status 3 keeps that apart from the expected 1.
    if (server.listen()) {
      ::_exit(3);
    }
    // Breaks the listening socket from a thread of its own, unconfined, once the loop waits.
    const int listening = listening_socket_on(server.port());
    // Started before serve() confines anything, since a new thread inherits its creator's filters.
    // It is detached because the process ends without joining it.
    std::thread([listening] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::shutdown(listening, SHUT_RDWR);
    }).detach();
    // Blocks until accepting fails. Shutting down a listening socket makes accept return EINVAL,
    // the "Invalid argument" looked for below.
    const std::optional<std::string> failure = server.serve();
    service::fatal_exit(failure.value_or("serve loop ended"));
  }
  ::close(standard_error[1]);
  std::string written;
  std::array<char, 512> buffer{};
  // Reads until the child's exit closes the last write end; the parent has closed its own copy
  // above.
  for (ssize_t got = 0; (got = ::read(standard_error[0], buffer.data(), buffer.size())) > 0;) {
    written.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(standard_error[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has meaning only after a normal exit; a child killed by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Searches for the end of the line alone, because the time and address before it vary.
  EXPECT_NE(written.find(": accept: Invalid argument\n"), std::string::npos) << written;
}

}  // namespace
