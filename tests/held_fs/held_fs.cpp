// A small FUSE file system for the wire tests of slow file systems: some of its calls are held
// until the test lets them go, the way a network file system or a busy disk holds a caller.
//
//   held_fs MOUNT_POINT [CACHE_SECONDS]
//
// It mounts itself on MOUNT_POINT and writes one line to standard output: "mounted", or
// "refused <reason>" when the host does not let it mount (and exits with status 2). Then, for
// every call it holds, it writes "held <operation> <name>". It reads commands from standard input,
// one a line: "release" answers every call held so far (calls made later are held again). At the
// end of its input, or on SIGTERM, it answers what it holds, unmounts and exits. CACHE_SECONDS
// (default 1, as the FUSE library's own) is how long the kernel may keep names and attributes.
//
// The tree:
//   held-read-<0..15>.txt  "held\n"; every read waits
//   held-read.bin          256 KiB of "0123456789abcdef"; every read waits
//   held-open.txt          "open\n"; every open waits
//   held-reopen.txt        "again\n"; the first open answers at once, every later one waits
//   held-lookup.txt        "look\n"; looking the name up waits
//   held-stat.txt          "stat\n"; examining it waits, and its attributes are never cached,
//                          though looking it up answers at once
//   held-dir/              opening the directory waits; holds entry.txt
//   held-list/             reading the directory waits; holds entry.txt
//   quick.txt              "quick\n"; nothing waits

#define FUSE_USE_VERSION 31

#include <fuse_lowlevel.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Holds { nothing, read, open, open_again, lookup, stat, opendir, readdir };

struct Node {
  std::string name;
  fuse_ino_t parent;
  bool directory;
  Holds holds;
  std::string content;  // of a file
};

constexpr fuse_ino_t kRoot = FUSE_ROOT_ID;
constexpr std::size_t kHeldReadFiles = 16;

std::vector<Node> make_tree() {
  // Inode numbers are the positions plus 1; the root is 1.
  std::vector<Node> nodes;
  nodes.push_back({"", kRoot, true, Holds::nothing, {}});
  for (std::size_t i = 0; i < kHeldReadFiles; ++i) {
    nodes.push_back(
        {"held-read-" + std::to_string(i) + ".txt", kRoot, false, Holds::read, "held\n"});
  }
  std::string large;
  while (large.size() < std::size_t{256} * 1024) {
    large.append("0123456789abcdef");
  }
  nodes.push_back({"held-read.bin", kRoot, false, Holds::read, large});
  nodes.push_back({"held-open.txt", kRoot, false, Holds::open, "open\n"});
  nodes.push_back({"held-reopen.txt", kRoot, false, Holds::open_again, "again\n"});
  nodes.push_back({"held-lookup.txt", kRoot, false, Holds::lookup, "look\n"});
  nodes.push_back({"held-stat.txt", kRoot, false, Holds::stat, "stat\n"});
  nodes.push_back({"held-dir", kRoot, true, Holds::opendir, {}});
  const auto held_dir = static_cast<fuse_ino_t>(nodes.size());
  nodes.push_back({"entry.txt", held_dir, false, Holds::nothing, "entry\n"});
  nodes.push_back({"held-list", kRoot, true, Holds::readdir, {}});
  const auto held_list = static_cast<fuse_ino_t>(nodes.size());
  nodes.push_back({"entry.txt", held_list, false, Holds::nothing, "entry\n"});
  nodes.push_back({"quick.txt", kRoot, false, Holds::nothing, "quick\n"});
  return nodes;
}

const std::vector<Node> kTree = make_tree();
double cache_seconds = 1.0;

const Node* node_of(fuse_ino_t inode) {
  if (inode < 1 || inode > kTree.size()) {
    return nullptr;
  }
  return &kTree[inode - 1];
}

struct stat attributes_of(fuse_ino_t inode) {
  struct stat attributes {};
  const Node& node = kTree[inode - 1];
  attributes.st_ino = inode;
  attributes.st_mode = node.directory ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  attributes.st_nlink = node.directory ? 2 : 1;
  attributes.st_size = static_cast<off_t>(node.content.size());
  attributes.st_mtim.tv_sec = 1'000'000'000;
  return attributes;
}

double attribute_seconds(fuse_ino_t inode) {
  return kTree[inode - 1].holds == Holds::stat ? 0.0 : cache_seconds;
}

// A call held until the test releases it, with what its answer needs.
struct HeldCall {
  fuse_req_t request;
  Holds kind;
  fuse_ino_t inode;
  std::size_t size;
  off_t offset;
  fuse_file_info info;
};

std::mutex held_mutex;
std::vector<HeldCall> held_calls;
bool finishing = false;  // no more holding: the file system is going away

void say(const std::string& line) {
  static std::mutex output_mutex;
  const std::lock_guard lock(output_mutex);
  std::cout << line << '\n' << std::flush;
}

const char* operation_name(Holds kind) {
  switch (kind) {
    case Holds::read: return "read";
    case Holds::open:
    case Holds::open_again: return "open";
    case Holds::lookup: return "lookup";
    case Holds::stat: return "stat";
    case Holds::opendir: return "opendir";
    case Holds::readdir: return "readdir";
    case Holds::nothing: break;
  }
  return "nothing";
}

void answer_entry(fuse_req_t request, fuse_ino_t inode) {
  fuse_entry_param entry{};
  entry.ino = inode;
  entry.attr = attributes_of(inode);
  entry.attr_timeout = attribute_seconds(inode);
  entry.entry_timeout = cache_seconds;
  fuse_reply_entry(request, &entry);
}

void answer_read(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset) {
  const std::string& content = kTree[inode - 1].content;
  const auto start = std::min(content.size(), static_cast<std::size_t>(offset));
  const std::size_t length = std::min(size, content.size() - start);
  fuse_reply_buf(request, content.data() + start, length);
}

void answer_directory(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset) {
  // Every entry at once; the kernel asks again from the offset past the last one it took.
  std::vector<std::pair<std::string, fuse_ino_t>> entries{{".", inode}, {"..", kRoot}};
  for (std::size_t i = 0; i < kTree.size(); ++i) {
    if (i + 1 != kRoot && kTree[i].parent == inode) {
      entries.emplace_back(kTree[i].name, static_cast<fuse_ino_t>(i + 1));
    }
  }
  std::vector<char> buffer(size);
  std::size_t used = 0;
  for (auto i = static_cast<std::size_t>(offset); i < entries.size(); ++i) {
    struct stat attributes {};
    attributes.st_ino = entries[i].second;
    attributes.st_mode = node_of(entries[i].second)->directory ? S_IFDIR : S_IFREG;
    const std::size_t wanted =
        fuse_add_direntry(request, buffer.data() + used, size - used, entries[i].first.c_str(),
                          &attributes, static_cast<off_t>(i + 1));
    if (wanted > size - used) {
      break;
    }
    used += wanted;
  }
  fuse_reply_buf(request, buffer.data(), used);
}

void answer(const HeldCall& call) {
  switch (call.kind) {
    case Holds::read: answer_read(call.request, call.inode, call.size, call.offset); return;
    case Holds::open:
    case Holds::open_again:
    case Holds::opendir: fuse_reply_open(call.request, &call.info); return;
    case Holds::lookup: answer_entry(call.request, call.inode); return;
    case Holds::stat: {
      const struct stat attributes = attributes_of(call.inode);
      fuse_reply_attr(call.request, &attributes, 0.0);
      return;
    }
    case Holds::readdir: answer_directory(call.request, call.inode, call.size, call.offset); return;
    case Holds::nothing: return;
  }
}

// Holds the call when the node holds calls of this kind; false when it is to be answered now.
bool hold(const HeldCall& call) {
  const Node& node = kTree[call.inode - 1];
  if (node.holds != call.kind) {
    return false;
  }
  {
    const std::lock_guard lock(held_mutex);
    if (finishing) {
      return false;
    }
    held_calls.push_back(call);
  }
  say(std::string("held ") + operation_name(call.kind) + " " + node.name);
  return true;
}

void release_held() {
  std::vector<HeldCall> calls;
  {
    const std::lock_guard lock(held_mutex);
    calls.swap(held_calls);
  }
  for (const HeldCall& call : calls) {
    answer(call);
  }
}

void on_lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  for (std::size_t i = 0; i < kTree.size(); ++i) {
    if (i + 1 != kRoot && kTree[i].parent == parent && kTree[i].name == name) {
      const auto inode = static_cast<fuse_ino_t>(i + 1);
      if (!hold({request, Holds::lookup, inode, 0, 0, {}})) {
        answer_entry(request, inode);
      }
      return;
    }
  }
  fuse_reply_err(request, ENOENT);
}

void on_getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info* /*info*/) {
  if (node_of(inode) == nullptr) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  if (!hold({request, Holds::stat, inode, 0, 0, {}})) {
    const struct stat attributes = attributes_of(inode);
    fuse_reply_attr(request, &attributes, attribute_seconds(inode));
  }
}

void on_open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
  const Node* node = node_of(inode);
  if (node == nullptr || node->directory) {
    fuse_reply_err(request, node == nullptr ? ENOENT : EISDIR);
    return;
  }
  if ((info->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(request, EROFS);
    return;
  }
  // A name opened once is in the kernel's caches; its next open still asks the file system.
  static std::atomic<bool> opened_again_once{false};
  const bool first_open_again =
      node->holds == Holds::open_again && !opened_again_once.exchange(true);
  const Holds kind = node->holds == Holds::open_again ? Holds::open_again : Holds::open;
  if (first_open_again || !hold({request, kind, inode, 0, 0, *info})) {
    fuse_reply_open(request, info);
  }
}

void on_read(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
             fuse_file_info* /*info*/) {
  if (!hold({request, Holds::read, inode, size, offset, {}})) {
    answer_read(request, inode, size, offset);
  }
}

void on_opendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
  const Node* node = node_of(inode);
  if (node == nullptr || !node->directory) {
    fuse_reply_err(request, node == nullptr ? ENOENT : ENOTDIR);
    return;
  }
  if (!hold({request, Holds::opendir, inode, 0, 0, *info})) {
    fuse_reply_open(request, info);
  }
}

void on_readdir(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                fuse_file_info* /*info*/) {
  if (!hold({request, Holds::readdir, inode, size, offset, {}})) {
    answer_directory(request, inode, size, offset);
  }
}

// Reads the test's commands until its end of input, then ends the session.
void read_commands(fuse_session* session) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "release") {
      release_held();
    }
  }
  {
    const std::lock_guard lock(held_mutex);
    finishing = true;
  }
  release_held();
  fuse_session_exit(session);
  // The session's loop waits in a read of the device; the signal ends that wait.
  ::kill(::getpid(), SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: held_fs MOUNT_POINT [CACHE_SECONDS]\n";
    return 1;
  }
  if (argc > 2) {
    cache_seconds = std::strtod(argv[2], nullptr);
  }
  fuse_lowlevel_ops operations{};
  operations.lookup = on_lookup;
  operations.getattr = on_getattr;
  operations.open = on_open;
  operations.read = on_read;
  operations.opendir = on_opendir;
  operations.readdir = on_readdir;

  std::array<char*, 1> arguments{argv[0]};
  fuse_args args = FUSE_ARGS_INIT(1, arguments.data());
  fuse_session* session = fuse_session_new(&args, &operations, sizeof operations, nullptr);
  if (session == nullptr) {
    say("refused the FUSE library could not start a session");
    return 2;
  }
  if (fuse_set_signal_handlers(session) != 0 || fuse_session_mount(session, argv[1]) != 0) {
    say(std::string("refused mounting on ") + argv[1] + " failed (no /dev/fuse, or not allowed)");
    fuse_session_destroy(session);
    return 2;
  }
  say("mounted");

  // The commands are read with the signals blocked, so that SIGTERM reaches the session's loop.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  std::thread commands(read_commands, session);
  pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);

  const int status = fuse_session_loop(session);
  {
    const std::lock_guard lock(held_mutex);
    finishing = true;
  }
  release_held();
  fuse_session_unmount(session);
  fuse_remove_signal_handlers(session);
  fuse_session_destroy(session);
  // Standard input may stay open after a signal: the command reader is left to the exit.
  commands.detach();
  std::_Exit(status == 0 ? 0 : 1);
}
