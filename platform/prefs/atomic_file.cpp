#include "platform/prefs/atomic_file.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quvo::prefs {

namespace {

std::string describe(const char *step, int err) {
  return std::string(step) + ": " + g_strerror(err);
}

bool writeAll(int fd, std::string_view contents, std::string &error) {
  const char *data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = describe("write", errno);
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// Makes the rename itself durable. Some file systems refuse fsync on a folder; the file's
// contents are already on disk then, so this step is best effort.
void syncFolder(const std::filesystem::path &folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    static_cast<void>(::fsync(fd));
    ::close(fd);
  }
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path &path, std::string_view contents,
                         std::string &error) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    error = describe("creating the folder", errno);
    return false;
  }

  // A hidden name in the same folder: rename only replaces atomically within one file system.
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  std::vector<char> tempName(pattern.begin(), pattern.end());
  tempName.push_back('\0');
  int fd = ::mkostemp(tempName.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    error = describe("creating a temporary file", errno);
    return false;
  }

  bool ok = writeAll(fd, contents, error);
  if (ok && ::fsync(fd) != 0) {
    error = describe("fsync", errno);
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    error = describe("close", errno);
    ok = false;
  }
  if (ok && ::rename(tempName.data(), path.c_str()) != 0) {
    error = describe("rename", errno);
    ok = false;
  }
  if (!ok) {
    ::unlink(tempName.data());
    return false;
  }
  syncFolder(folder);
  return true;
}

}  // namespace quvo::prefs
