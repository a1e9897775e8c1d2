#pragma once

#include <filesystem>
#include <string_view>

namespace test_support {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Writes a file (creating parent directories) and returns its full path. Relative names are
  // UTF-8 with "/" separators on every host (on POSIX any bytes pass through as they are).
  std::filesystem::path write_file(std::string_view relative, std::string_view content) const;
  std::filesystem::path make_dir(std::string_view relative) const;

 private:
  [[nodiscard]] std::filesystem::path below(std::string_view relative) const;

  std::filesystem::path path_;
};

}  // namespace test_support
