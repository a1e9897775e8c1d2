// The file service: the handler that serves every file and directory below the document root.

#include "files/file_service.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "files/content_reply.hpp"
#include "files/directory_listing.hpp"
#include "files/file_name_rules.hpp"
#include "files/local_redirect.hpp"
#include "http/blocking_calls.hpp"
#include "http/error_reply.hpp"
#include "http/request_path.hpp"

namespace files {

namespace {

constexpr std::string_view kIndexSuffix = "/index.html";

std::string join_below_root(std::string_view document_root, std::string_view cleaned_path) {
  // "/" names the document root itself. Appending the slash would make a document root that
  // is a regular file unopenable, and it must still be opened to be redirected.
  std::string joined(document_root);
  if (cleaned_path != "/") {
    const std::size_t start = joined.size();
    joined.append(cleaned_path);
    std::replace(joined.begin() + static_cast<std::ptrdiff_t>(start), joined.end(), '/',
                 host::kPathSeparator);
  }
  return joined;
}

// Tells a name that runs through a regular file (404) from a directory on the way that exists
// but cannot be opened (500), for failures the error number alone does not classify.
host::Failure walk_after_open_failure(host::Failure open_failure) {
  const std::string& joined = open_failure.path();
  std::size_t end = 0;
  while (end != std::string::npos) {
    end = joined.find(host::kPathSeparator, end + 1);
    const std::string prefix = joined.substr(0, end);
    if (prefix.empty() || prefix.back() == host::kPathSeparator) {
      continue;  // a leading or doubled separator ends no element
    }
    const auto kind = host::examine_path(prefix);
    if (!kind) {
      return open_failure;
    }
    if (*kind == host::PathKind::not_directory) {
      open_failure.kind = host::FailureClass::not_found;
      return open_failure;
    }
  }
  return open_failure;
}

// Not a coroutine of its own: it hands on the error reply's, a frame fewer for every failure.
asio::awaitable<void> failure_reply(http::ReplyWriter& reply, host::FailureClass kind) {
  switch (kind) {
    case host::FailureClass::not_found: return http::error_reply(reply, 404, "404 page not found");
    case host::FailureClass::permission: return http::error_reply(reply, 403, "403 Forbidden");
    case host::FailureClass::other: break;
  }
  return http::error_reply(reply, 500, "500 Internal Server Error");
}

host::Failure invalid_path() {
  return host::Failure{host::FailureClass::other, "http: invalid or unsafe file path"};
}

// A file opened on a blocking thread, with what examining it there found; for a directory asked
// for with a trailing slash, its index page the same way. One trip to the thread serves all of
// it: a directory's listing or index page costs a connection no second wait.
struct OpenedElsewhere {
  host::Result<host::File> object;
  std::optional<host::Result<host::FileInfo>> object_info;
  std::optional<host::Result<host::File>> index;
  std::optional<host::Result<host::FileInfo>> index_info;
};

OpenedElsewhere open_and_examine(std::string_view document_root, std::string_view cleaned_path,
                                 const std::string* index_path) {
  OpenedElsewhere opened{open_below_root(document_root, cleaned_path), {}, {}, {}};
  if (!opened.object) {
    return opened;
  }
  opened.object_info = opened.object->examine();
  if (index_path != nullptr && *opened.object_info && (*opened.object_info)->is_directory) {
    opened.index = open_below_root(document_root, *index_path);
    if (*opened.index) {
      opened.index_info = (*opened.index)->examine();
    }
  }
  return opened;
}

// An open made at once where the kernel answers it from what it holds; nullopt leaves it to a
// blocking thread. `waited` says whether the file's file system may make its calls wait: the
// open would have had to ask it, or asks it every time. A file left to the thread only because
// this host has no open at once is not such a file.
struct AtOnceAttempt {
  std::optional<host::Result<host::File>> opened;
  bool waited = false;
};

AtOnceAttempt try_open_at_once(std::string_view document_root,
                               const host::WaitingOpens& waiting_opens,
                               std::string_view cleaned_path) {
  if (waiting_opens.covers(cleaned_path)) {
    return {std::nullopt, true};
  }
  AtOnceAttempt attempt{open_below_root_at_once(document_root, cleaned_path), false};
  attempt.waited = !attempt.opened && host::File::left_opens_may_wait();
  return attempt;
}

// A file opened and examined.
struct ExaminedFile {
  host::File file;
  host::FileInfo info;
};

// The index page of a directory asked for with a trailing slash, opened and examined: taken from
// the blocking thread's trip when the directory's open made one (`waited` says how that went),
// else opened at once or on that thread. nullopt when there is none to serve.
asio::awaitable<std::optional<ExaminedFile>> open_index(std::string_view document_root,
                                                        const host::WaitingOpens& waiting_opens,
                                                        const std::string& index_path,
                                                        std::optional<OpenedElsewhere>& elsewhere,
                                                        bool waited) {
  std::optional<host::Result<host::File>> opened;
  std::optional<host::Result<host::FileInfo>> examined;
  if (elsewhere) {
    opened = std::move(elsewhere->index);
    examined = std::move(elsewhere->index_info);
  } else {
    AtOnceAttempt attempt = try_open_at_once(document_root, waiting_opens, index_path);
    opened = std::move(attempt.opened);
    waited = attempt.waited;
    if (!opened) {
      opened.emplace(co_await http::run_blocking(
          [document_root, &index_path] { return open_below_root(document_root, index_path); }));
    }
  }
  if (!opened || !*opened) {
    co_return std::nullopt;
  }
  if (!examined) {
    examined = (*opened)->examine();
  }
  if (!*examined) {
    co_return std::nullopt;
  }
  ExaminedFile found{std::move(*opened).value(), std::move(*examined).value()};
  if (waited) {
    found.file.mark_waited();
  }
  co_return found;
}

// Where the request's files are closed. A file whose calls had to wait is closed on a blocking
// thread too: a file system that makes a read wait may make its close wait as well (FUSE asks
// its daemon to flush). Every other file is closed here, at once.
class ClosingPlace {
 public:
  explicit ClosingPlace(std::optional<host::File>& file) : file_(file) {}
  ClosingPlace(const ClosingPlace&) = delete;
  ClosingPlace& operator=(const ClosingPlace&) = delete;
  ~ClosingPlace() {
    if (file_ && file_->waited() && executor_) {
      http::run_blocking_detached(*executor_, [file = std::move(*file_)]() mutable {
        const host::File closed = std::move(file);
      });
    }
  }
  void closes_on(const asio::any_io_executor& executor) { executor_ = executor; }

 private:
  std::optional<host::File>& file_;
  std::optional<asio::any_io_executor> executor_;
};

}  // namespace

host::Result<host::File> open_below_root(std::string_view document_root,
                                         std::string_view cleaned_path) {
  if (!is_valid_file_path(cleaned_path)) {
    return invalid_path();
  }
  auto opened = host::File::open(join_below_root(document_root, cleaned_path));
  if (opened || opened.error().kind != host::FailureClass::other) {
    return opened;
  }
  return walk_after_open_failure(opened.error());
}

std::optional<host::Result<host::File>> open_below_root_at_once(std::string_view document_root,
                                                                std::string_view cleaned_path) {
  if (!is_valid_file_path(cleaned_path)) {
    return invalid_path();
  }
  std::string joined = join_below_root(document_root, cleaned_path);
  auto opened = host::File::open_at_once(joined);
  if (!opened || *opened || opened->error().kind != host::FailureClass::other) {
    return opened;
  }
  // The walk examines the path's elements, which may wait: it goes with the open, once more,
  // where waiting holds up no one.
  return std::nullopt;
}

FileService::FileService(std::string document_root, http::LogSink log)
    : document_root_(std::move(document_root)),
      log_(std::move(log)),
      waiting_opens_(host::find_waiting_opens(document_root_)) {}

asio::awaitable<void> FileService::serve(http::ReplyWriter& reply, http::Request& request) {
  std::string_view path = request.path;
  std::string rooted;
  if (!path.starts_with('/')) {
    rooted.reserve(path.size() + 1);
    rooted.push_back('/');
    rooted.append(path);
    path = rooted;
  }
  const std::string cleaned = http::lexically_clean_path(path);

  // Decided on the path as requested, before anything is opened, so that it answers whether
  // or not the index page exists.
  if (path.ends_with(kIndexSuffix)) {
    local_redirect(reply, request, "./");
    co_return;
  }

  const bool trailing_slash = path.ends_with('/');
  std::string index_path;
  if (trailing_slash) {
    index_path = cleaned == "/" ? std::string() : cleaned;
    index_path.append(kIndexSuffix);
  }

  AtOnceAttempt attempt = try_open_at_once(document_root_, waiting_opens_, cleaned);
  std::optional<host::Result<host::File>> opened = std::move(attempt.opened);
  const bool waited = attempt.waited;
  std::optional<OpenedElsewhere> elsewhere;
  if (!opened) {
    elsewhere.emplace(co_await http::run_blocking([this, &cleaned, &index_path, trailing_slash] {
      return open_and_examine(document_root_, cleaned, trailing_slash ? &index_path : nullptr);
    }));
    opened.emplace(std::move(elsewhere->object));
  }
  if (!*opened) {
    co_await failure_reply(reply, opened->error().kind);
    co_return;
  }
  std::optional<host::File> object_holder(std::move(*opened).value());
  opened.reset();
  ClosingPlace object_closing(object_holder);
  host::File& object = *object_holder;
  if (waited) {
    object.mark_waited();
    object_closing.closes_on(co_await asio::this_coro::executor);
  }
  auto examined = elsewhere ? std::move(*elsewhere->object_info) : object.examine();
  if (!examined) {
    co_await failure_reply(reply, examined.error().kind);
    co_return;
  }
  host::FileInfo info = std::move(examined).value();

  if (info.is_directory && !trailing_slash) {
    std::string target(last_request_path_element(path));
    target.push_back('/');
    local_redirect(reply, request, target);
    co_return;
  }
  if (!info.is_directory && trailing_slash) {
    std::string target = "../";
    target.append(last_request_path_element(path));
    local_redirect(reply, request, target);
    co_return;
  }

  // The index page takes the directory's place, whatever it turns out to be; a failure to
  // open or examine it only means there is none to serve.
  std::optional<host::File> index;
  ClosingPlace index_closing(index);
  if (info.is_directory) {
    if (auto found =
            co_await open_index(document_root_, waiting_opens_, index_path, elsewhere, waited)) {
      index.emplace(std::move(found->file));
      info = std::move(found->info);
      if (index->waited()) {
        index_closing.closes_on(co_await asio::this_coro::executor);
      }
    }
  }
  host::File& served = index ? *index : object;

  if (info.is_directory) {
    co_await serve_directory_listing(reply, request, served, info.modified, log_);
    co_return;
  }
  co_await send_content(reply, request, info.name, info.modified, info.size, served);
}

}  // namespace files
