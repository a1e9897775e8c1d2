/*
 * Gives a test its own directory tree and clears it away afterwards. The constructor claims a
 * randomly named directory, and below() places a test's relative name inside it for write_file()
 * and make_dir(). The destructor restores owner permissions entry by entry, then deletes the tree,
 * with errors ignored throughout.
 */
#include "support/scratch_dir.hpp"

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

namespace test_support {

ScratchDir::ScratchDir() {
  // A name nobody else holds: create_directory makes the directory only if it did not exist.
  std::random_device source;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        temporary / ("static-server-test-" + std::to_string(source()) + std::to_string(source()));
    std::error_code error;
    // False means the name was taken or the call failed; either way another random name is tried,
    // and 100 misses end in the exception.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("no scratch directory could be made under " + temporary.string());
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Tests may have taken permissions away; give them back so that everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // permissions() follows symlinks, so links are skipped to leave their targets, perhaps outside
    // the tree, as they were.
    if (!it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchDir::below(std::string_view relative) const {
  // A u8string makes the path read the bytes as UTF-8 instead of the host's narrow encoding.
  return (path_ / std::u8string(relative.begin(), relative.end())).make_preferred();
}

std::filesystem::path ScratchDir::write_file(std::string_view relative,
                                             std::string_view content) const {
  std::filesystem::path full = below(relative);
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return full;
}

std::filesystem::path ScratchDir::make_dir(std::string_view relative) const {
  std::filesystem::path full = below(relative);
  std::filesystem::create_directories(full);
  return full;
}

}  // namespace test_support
