// Confinement on Linux: no new privileges, the system-call filter and a read-only file system.

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "files/host/host.hpp"
#include "service/host/host.hpp"

namespace service::host {

namespace {

// Every right that changes the file system, as each Landlock version knows them. Reading,
// listing and executing are not among them. Truncation (a right of its own from version 3 on)
// is left to the system-call filter, which lets no truncate, ftruncate or O_TRUNC through,
// wherever the filter can see every open's flags (see confine_this_thread).
constexpr std::uint64_t kFirstWriteRights =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM;

std::uint64_t write_rights_of(long landlock_version) {
  std::uint64_t rights = kFirstWriteRights;
  if (landlock_version >= 2) {
    rights |= LANDLOCK_ACCESS_FS_REFER;
  }
  return rights;
}

// What a call's arguments must satisfy to be let through.
enum class Check {
  none,
  read_only_open,      // the open flags (argument `argument`) ask for no write and no creation
  no_exec_protection,  // the protection (argument `argument`) holds no PROT_EXEC
  socket_ioctl,        // the request (argument 1) is one of kSocketIoctls
  thread_clone,        // the flags (argument 0) make a thread of this process, not a process
  own_process,         // the process id (argument 0) is this process's
  null_pointer,        // the pointer (argument `argument`) is null: a value is read, not set
  no_wait_read,        // the flags (argument `argument`) are RWF_NOWAIT alone
  own_batch_policy,    // the thread (argument 0) is the caller's, the policy (argument 1) batch
};

struct AllowedCall {
  int number;
  Check check;
  unsigned argument;
};

// __O_TMPFILE alone: O_TMPFILE includes O_DIRECTORY, which opening a directory to list it uses.
constexpr std::uint64_t kTemporaryFileFlag = O_TMPFILE & ~O_DIRECTORY;
constexpr std::uint64_t kWritingOpenFlags =
    O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | kTemporaryFileFlag;

// cachestat(2) is newer than this C library's headers; its number is the same on every
// architecture.
constexpr int kCachestatCall = 451;

// Asio makes every socket non-blocking with FIONBIO and asks how much is buffered with FIONREAD.
constexpr std::array<std::uint64_t, 2> kSocketIoctls{FIONBIO, FIONREAD};

// Every system call a serving thread makes once it has started: the connections on the
// sockets it accepts, the files it reads, its log lines and its own threads' housekeeping.
// Anything else fails with EPERM, so that a call a later C library makes differently costs a
// request its reply and not the process; the server answers it as any host failure.
const std::array kAllowedCalls{
    // Files below the document root, /etc/localtime and /etc/mime.types, read-only.
    AllowedCall{SCMP_SYS(openat), Check::read_only_open, 2},
    AllowedCall{SCMP_SYS(open), Check::read_only_open, 1},
    AllowedCall{SCMP_SYS(newfstatat), Check::none, 0},  // examining an open file or a path
    AllowedCall{SCMP_SYS(fstat), Check::none, 0},
    AllowedCall{SCMP_SYS(statx), Check::none, 0},
    AllowedCall{SCMP_SYS(lseek), Check::none, 0},    // seeking in a file
    AllowedCall{SCMP_SYS(read), Check::none, 0},     // files, request bodies, eventfd wakeups
    AllowedCall{SCMP_SYS(pread64), Check::none, 0},  // file bodies through the write buffer
    // Reads of bytes in memory already, which never wait, and whether they are in memory.
    AllowedCall{SCMP_SYS(preadv2), Check::no_wait_read, 5},
    AllowedCall{kCachestatCall, Check::none, 0},
    AllowedCall{SCMP_SYS(getdents64), Check::none, 0},  // directory listings
    AllowedCall{SCMP_SYS(close), Check::none, 0},
    AllowedCall{SCMP_SYS(close_range), Check::none, 0},  // a worker's own table, as it ends
    AllowedCall{SCMP_SYS(fcntl), Check::none, 0},  // descriptor flags (non-blocking, close-on-exec)
    // Accepted connections.
    AllowedCall{SCMP_SYS(accept4), Check::none, 0},   // the serve loop
    AllowedCall{SCMP_SYS(recvfrom), Check::none, 0},  // reading requests
    AllowedCall{SCMP_SYS(recvmsg), Check::none, 0},
    AllowedCall{SCMP_SYS(sendto), Check::none, 0},  // replies
    AllowedCall{SCMP_SYS(sendmsg), Check::none, 0},
    AllowedCall{SCMP_SYS(sendfile), Check::none, 0},  // large file bodies without a copy
    AllowedCall{SCMP_SYS(write), Check::none, 0},     // replies, log lines, eventfd wakeups
    AllowedCall{SCMP_SYS(writev), Check::none, 0},
    AllowedCall{SCMP_SYS(shutdown), Check::none, 0},    // the lingering close
    AllowedCall{SCMP_SYS(setsockopt), Check::none, 0},  // no delay and keep-alive probes
    AllowedCall{SCMP_SYS(getsockopt), Check::none, 0},  // the outcome of a waited send
    AllowedCall{SCMP_SYS(getsockname), Check::none, 0},
    AllowedCall{SCMP_SYS(getpeername), Check::none, 0},  // the peer's address for log lines
    AllowedCall{SCMP_SYS(ioctl), Check::socket_ioctl, 1},
    AllowedCall{SCMP_SYS(poll), Check::none, 0},  // waiting for a socket outside the reactor
    AllowedCall{SCMP_SYS(ppoll), Check::none, 0},
    // The reactor of each worker: waiting, timers (the lingering close) and wakeups.
    AllowedCall{SCMP_SYS(epoll_wait), Check::none, 0},
    AllowedCall{SCMP_SYS(epoll_pwait), Check::none, 0},
    AllowedCall{SCMP_SYS(epoll_ctl), Check::none, 0},
    AllowedCall{SCMP_SYS(timerfd_settime), Check::none, 0},
    AllowedCall{SCMP_SYS(timerfd_gettime), Check::none, 0},
    // Clocks, sleeps and random bytes (multipart boundaries). The clocks are read without a
    // system call where the kernel maps them in; these are the fallback.
    AllowedCall{SCMP_SYS(clock_gettime), Check::none, 0},
    AllowedCall{SCMP_SYS(gettimeofday), Check::none, 0},
    AllowedCall{SCMP_SYS(time), Check::none, 0},
    AllowedCall{SCMP_SYS(clock_nanosleep), Check::none, 0},
    AllowedCall{SCMP_SYS(nanosleep), Check::none, 0},
    AllowedCall{SCMP_SYS(getrandom), Check::none, 0},
    // Memory: the allocator's arenas and thread stacks, never executable.
    AllowedCall{SCMP_SYS(mmap), Check::no_exec_protection, 2},
    AllowedCall{SCMP_SYS(mprotect), Check::no_exec_protection, 2},
    AllowedCall{SCMP_SYS(munmap), Check::none, 0},
    AllowedCall{SCMP_SYS(mremap), Check::none, 0},
    AllowedCall{SCMP_SYS(madvise), Check::none, 0},
    AllowedCall{SCMP_SYS(brk), Check::none, 0},
    // Threads: locks and condition variables, starting and ending threads.
    AllowedCall{SCMP_SYS(futex), Check::none, 0},
    AllowedCall{SCMP_SYS(sched_yield), Check::none, 0},
    AllowedCall{SCMP_SYS(clone), Check::thread_clone, 0},
    // Describing a thread (pthread_getattr_np, as ThreadSanitizer does for each new one): the
    // initial thread's stack limit, read and never set, and the CPUs it may run on.
    AllowedCall{SCMP_SYS(prlimit64), Check::null_pointer, 2},
    AllowedCall{SCMP_SYS(sched_getaffinity), Check::none, 0},
    // A blocking call's thread leaves its worker the core when woken (http::host).
    AllowedCall{SCMP_SYS(sched_setscheduler), Check::own_batch_policy, 0},
    AllowedCall{SCMP_SYS(set_robust_list), Check::none, 0},
    AllowedCall{SCMP_SYS(rseq), Check::none, 0},
    AllowedCall{SCMP_SYS(gettid), Check::none, 0},
    AllowedCall{SCMP_SYS(getpid), Check::none, 0},
    AllowedCall{SCMP_SYS(exit), Check::none, 0},
    AllowedCall{SCMP_SYS(exit_group), Check::none, 0},  // the fatal exit
    // Signals: masks around thread starts, and abort() raising its signal on this process.
    AllowedCall{SCMP_SYS(rt_sigprocmask), Check::none, 0},
    AllowedCall{SCMP_SYS(rt_sigaction), Check::none, 0},
    AllowedCall{SCMP_SYS(rt_sigreturn), Check::none, 0},
    AllowedCall{SCMP_SYS(restart_syscall), Check::none, 0},
    AllowedCall{SCMP_SYS(tgkill), Check::own_process, 0},
    AllowedCall{SCMP_SYS(kill), Check::own_process, 0},
};

scmp_arg_cmp masked_equal(unsigned argument, std::uint64_t mask, std::uint64_t value) {
  return scmp_arg_cmp{argument, SCMP_CMP_MASKED_EQ, mask, value};
}

scmp_arg_cmp equal(unsigned argument, std::uint64_t value) {
  return scmp_arg_cmp{argument, SCMP_CMP_EQ, value, 0};
}

bool allow(scmp_filter_ctx filter, const AllowedCall& call, std::uint64_t own_process) {
  const auto with = [&](const scmp_arg_cmp& condition) {
    return seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call.number, 1, &condition) == 0;
  };
  switch (call.check) {
    case Check::none: return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call.number, 0) == 0;
    case Check::read_only_open: return with(masked_equal(call.argument, kWritingOpenFlags, 0));
    case Check::no_exec_protection: return with(masked_equal(call.argument, PROT_EXEC, 0));
    case Check::thread_clone: return with(masked_equal(call.argument, CLONE_THREAD, CLONE_THREAD));
    case Check::own_process: return with(equal(call.argument, own_process));
    case Check::null_pointer: return with(equal(call.argument, 0));
    case Check::no_wait_read: return with(equal(call.argument, RWF_NOWAIT));
    case Check::own_batch_policy:
      return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call.number, 2, SCMP_A0(SCMP_CMP_EQ, 0),
                              SCMP_A1(SCMP_CMP_EQ, SCHED_BATCH)) == 0;
    case Check::socket_ioctl:
      for (const std::uint64_t request : kSocketIoctls) {
        if (!with(equal(call.argument, request))) {
          return false;
        }
      }
      return true;
  }
  return false;
}

// How the filter lets openat2 through, which passes its flags in memory, out of the filter's
// sight. The open at once (files::host) gives it one set of parameters, on a page sealed
// read-only where the kernel can seal it: the filter then lets the call through with that
// address alone, since what it points to cannot say write, create or truncate. Where the page
// could not be sealed, Landlock refuses truncation as well as every write, so no parameters can
// make the call change the file system, and the filter lets any through. Where neither holds
// (no Landlock, or one older than truncation), the call is refused as unknown, and every open
// is made on a blocking thread with openat.
enum class OpenAtOnce { sealed_parameters, any_parameters, refused };

bool allow_open_at_once(scmp_filter_ctx filter, OpenAtOnce open_at_once) {
  const files::host::AtOnceOpenParameters open = files::host::at_once_open_parameters();
  switch (open_at_once) {
    case OpenAtOnce::any_parameters:
      return seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(openat2), 0) == 0;
    case OpenAtOnce::refused:
      return seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0) == 0;
    case OpenAtOnce::sealed_parameters: break;
  }
  const auto address = reinterpret_cast<std::uintptr_t>(open.address);
  return seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(openat2), 2,
                          SCMP_A2(SCMP_CMP_EQ, address), SCMP_A3(SCMP_CMP_EQ, open.size)) == 0 &&
         seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 1,
                          SCMP_A2(SCMP_CMP_NE, address)) == 0 &&
         seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 1,
                          SCMP_A3(SCMP_CMP_NE, open.size)) == 0;
}

scmp_filter_ctx make_filter(pid_t own_process, OpenAtOnce open_at_once) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (filter == nullptr) {
    return nullptr;
  }
  // A call of another architecture's numbering (int 0x80, x32) is refused like any other.
  bool made = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM)) == 0;
  for (const AllowedCall& call : kAllowedCalls) {
    // A negative number is a call this architecture does not have (open on arm64).
    made =
        made && (call.number < 0 || allow(filter, call, static_cast<std::uint64_t>(own_process)));
  }
  // clone3 passes its flags in memory, out of the filter's sight. Refused as unknown, the C
  // library falls back to clone, whose flags the filter can see.
  made = made && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  made = made && allow_open_at_once(filter, open_at_once);
  if (!made) {
    seccomp_release(filter);
    return nullptr;
  }
  return filter;
}

// Loads the allow-list into the calling thread. The filter is made once per process (a forked
// child makes its own, for its own process id) and loaded by one thread at a time, since the
// library's context is not made for concurrent use.
void filter_system_calls(OpenAtOnce open_at_once) {
  static std::mutex filter_mutex;
  static scmp_filter_ctx filter = nullptr;
  static pid_t filter_process = 0;
  static OpenAtOnce filter_open_at_once = OpenAtOnce::refused;
  const std::lock_guard lock(filter_mutex);
  const pid_t own_process = ::getpid();
  if (filter == nullptr || filter_process != own_process || filter_open_at_once != open_at_once) {
    if (filter != nullptr) {
      seccomp_release(filter);  // the parent's, copied into this forked child, or another kind
    }
    filter = make_filter(own_process, open_at_once);
    filter_process = own_process;
    filter_open_at_once = open_at_once;
  }
  if (filter != nullptr) {
    (void)seccomp_load(filter);
  }
}

long landlock_version() {
  return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
}

// Truncation is a right of Landlock's own from version 3 on; its bit is newer than this C
// library's kernel headers, and the same on every architecture.
constexpr long kTruncationVersion = 3;
constexpr std::uint64_t kTruncationRight = std::uint64_t{1} << 14U;

// Refuses every write to the file system to this thread and all it starts, truncation too when
// `with_truncation`; false where Landlock is missing or refused the domain.
bool restrict_to_reading(long version, bool with_truncation) {
  if (version < 1) {
    // No Landlock in this kernel, or switched off: the system-call filter still refuses writes.
    return false;
  }
  landlock_ruleset_attr handled{};
  handled.handled_access_fs = write_rights_of(version);
  if (with_truncation) {
    handled.handled_access_fs |= kTruncationRight;
  }
  // Rights handled and none granted: no write anywhere.
  const long ruleset = ::syscall(SYS_landlock_create_ruleset, &handled, sizeof handled, 0);
  if (ruleset < 0) {
    return false;
  }
  const bool restricted = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                          ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  ::close(static_cast<int>(ruleset));
  return restricted;
}

}  // namespace

bool restrict_file_system_to_reading() { return restrict_to_reading(landlock_version(), false); }

namespace {

void confine(bool sealed) {
  if (!kConfinementBuilt) {
    return;
  }
  // Neither this thread nor anything it could start gains privileges again (set-user-id
  // programs, file capabilities); both the filter and Landlock require it.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return;
  }
  // Landlock's own calls are not on the allow-list, so it comes first. It takes on truncation
  // only where the open at once's parameters could not be sealed: handled by Landlock, every
  // open, read-only too, makes the kernel walk the file's path up to the root to decide whether
  // the file may be truncated later, about a microsecond for a path five elements deep. Sending
  // every open to a blocking thread instead costs some seven microseconds a request, two fifths
  // of a small file's or a missing one's speed on one thread.
  const long version = landlock_version();
  const bool truncation = !sealed && version >= kTruncationVersion;
  const bool restricted = restrict_to_reading(version, truncation);
  OpenAtOnce open_at_once = OpenAtOnce::refused;
  if (sealed) {
    open_at_once = OpenAtOnce::sealed_parameters;
  } else if (truncation && restricted) {
    open_at_once = OpenAtOnce::any_parameters;
  }
  filter_system_calls(open_at_once);
}

}  // namespace

void confine_this_thread() { confine(files::host::at_once_open_parameters().sealed); }

void confine_this_thread_without_sealed_open() { confine(false); }

}  // namespace service::host
