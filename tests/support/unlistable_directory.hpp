#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace test_support {

// The user and group a test drops to when it needs a permission failure.
inline constexpr uid_t kNobody = 65534;

// A directory that a process of the user kNobody can open but not list, for tests that need a
// listing to fail: the map_files directory of a process of that user which still holds root as
// its saved user ID. The kernel checks that directory when it is read, not when it is opened,
// and refuses a process that could not become root itself. Needs root; the holding process
// lives as long as the object.
class UnlistableDirectory {
 public:
  UnlistableDirectory();
  UnlistableDirectory(const UnlistableDirectory&) = delete;
  UnlistableDirectory& operator=(const UnlistableDirectory&) = delete;
  ~UnlistableDirectory();

  // The directory; empty when it could not be made, and then failure() says why.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::string& failure() const { return failure_; }

 private:
  // Why a process of kNobody does not meet the directory as promised; empty when it does.
  [[nodiscard]] std::string check_as_nobody() const;

  pid_t holder_ = -1;
  int hold_ = -1;
  std::filesystem::path path_;
  std::string failure_;
};

}  // namespace test_support
