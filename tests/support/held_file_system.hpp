#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

using namespace std::chrono_literals;

// The held file system (tests/held_fs) mounted for one test: a FUSE file system whose reads,
// opens, lookups, examinations and directory opens and reads of some of its names wait until the
// test lets them go. The program is started and mounts itself when the object is made; the
// object goes away after answering what is held, ending the program and unmounting.
class HeldFileSystem {
 public:
  // Mounts the program the build made on `mount_point`, made if missing. `cache_seconds` is how
  // long the kernel may keep its names and attributes.
  explicit HeldFileSystem(const std::filesystem::path& mount_point, double cache_seconds = 1.0);
  HeldFileSystem(const HeldFileSystem&) = delete;
  HeldFileSystem& operator=(const HeldFileSystem&) = delete;
  ~HeldFileSystem();

  [[nodiscard]] bool mounted() const { return mounted_; }
  // Why it did not mount (the program not built, FUSE refused, or the program failed to start).
  [[nodiscard]] const std::string& refusal() const { return refusal_; }

  // Waits until the file system has held `count` calls `operation` on `name` in all ("read",
  // "open", "lookup", "stat", "opendir", "readdir"); false when the time ran out first.
  bool wait_for_held(std::string_view operation, std::string_view name, int count = 1,
                     std::chrono::milliseconds limit = 5s);
  // How many calls were held so far in all.
  int held_calls();
  // Waits until that is at least `count`; false when the time ran out first.
  bool wait_for_held_calls(int count, std::chrono::milliseconds limit = 5s);
  // Answers every call held so far; calls made later are held again.
  void release();

 private:
  // Reads what the program has written within the time; false at its end or when nothing came.
  bool read_output(std::chrono::steady_clock::time_point deadline);
  void end_program();

  std::filesystem::path mount_point_;
  pid_t pid_ = -1;
  int commands_ = -1;  // the program's standard input
  int output_ = -1;    // its standard output
  std::string seen_;   // everything it wrote so far
  bool mounted_ = false;
  std::string refusal_;
};

}  // namespace test_support
