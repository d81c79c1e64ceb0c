#include "platform/ForeignWriters.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zelnor {

namespace {

constexpr uid_t RootUser = 0;

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::string ForeignWriters(const std::string& file) {
  // The file a symbolic link names is the one that is loaded.
  struct stat status{};
  if (::stat(file.c_str(), &status) != 0) return std::string("not examinable: ") + std::strerror(errno);
  const std::string mode = " (mode " + ModeText(status.st_mode) + ")";
  if (status.st_mode & S_IWOTH) return "writable by every user" + mode;
  // A group may hold anyone the administrators added to it.
  if (status.st_mode & S_IWGRP) return "writable by its group" + mode;
  if (status.st_uid != RootUser && status.st_uid != ::geteuid())
    return "owned, and so writable, by user " + std::to_string(status.st_uid);
  return {};
}

}  // namespace zelnor
