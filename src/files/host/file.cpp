// Host file access that is the same on every host: failure texts, the File object, path elements.

#include "files/host/host.hpp"

#include <algorithm>
#include <utility>

namespace files::host {

std::string Failure::text() const {
  if (operation_.empty()) {
    return subject_;
  }
  const std::string description = describe_error(error_);
  std::string text;
  // The 3 is the space after the operation plus the ": " before the description.
  text.reserve(operation_.size() + subject_.size() + description.size() + 3);
  text.append(operation_);
  text.push_back(' ');
  text.append(subject_);
  text.append(": ");
  text.append(description);
  return text;
}

const std::string& Failure::path() const {
  static const std::string none;
  return operation_.empty() ? none : subject_;
}

File::File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      path_(std::move(other.path_)),
      waited_(other.waited_) {}
File& File::operator=(File&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(path_, other.path_);
  std::swap(waited_, other.waited_);
  return *this;
}
File::~File() {
  if (handle_ != kNoHandle) {
    close();
  }
}

http::BodyFile File::body_file() const {
  return {native_handle(), read_file_at, read_file_at_once, file_in_memory, waited_};
}

bool at_or_below(std::string_view path, std::string_view ancestor) {
  if (ancestor == "/") {
    return true;
  }
  return path.starts_with(ancestor) &&
         (path.size() == ancestor.size() || path[ancestor.size()] == '/');
}

bool WaitingOpens::covers(std::string_view cleaned_path) const {
  return everywhere || std::ranges::any_of(below, [cleaned_path](const std::string& mount) {
           return at_or_below(cleaned_path, mount);
         });
}

std::string last_element_of_path(std::string_view host_path) {
  // Windows takes "/" as a separator too, and the document root may be written with it. Bytes
  // are compared in a loop: find_last_of would look each one up in the set with a call.
  const auto is_separator = [](char c) { return c == '/' || c == kPathSeparator; };
  while (host_path.size() > 1 && is_separator(host_path.back())) {
    host_path.remove_suffix(1);
  }
  const auto separator = std::find_if(host_path.rbegin(), host_path.rend(), is_separator);
  if (separator == host_path.rend() || host_path.size() == 1) {
    return std::string(host_path);
  }
  return std::string(separator.base(), host_path.end());
}

}  // namespace files::host
