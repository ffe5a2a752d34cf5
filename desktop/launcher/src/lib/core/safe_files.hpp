#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ruvo {

// Every file the launcher writes goes through here. Something planted at a file's name (a
// symbolic link to another of the user's files, a hard link) is replaced, never written through:
// the content goes to a new file of a random name beside it, created exclusively, which is then
// renamed over the name. A crash midway leaves the old file or the new one, never a mix.

// Fills the new file through its descriptor; returns 0 or an errno value.
using FileFiller = std::function<int(int fd)>;

struct ReplaceOptions {
  // Creation mode; the umask applies, as it does to any new file.
  mode_t mode = 0666;
  // Flush the file and its folder to the disk before answering, so that the new content is what
  // survives a power cut. Costs a disk round trip; bulk copies that are redone anyway skip it.
  bool durable = true;
};

// Replaces `name` inside the open folder `dir_fd`. Returns 0 or an errno value; on failure the
// temporary file is gone and whatever stood at `name` is untouched.
int replace_file_at(int dir_fd, const std::string& name, const FileFiller& fill,
                    const ReplaceOptions& options = {});

// Replaces the file at `path` (its folder must exist) with `content`. Errors are the system's text.
Status replace_file(const std::filesystem::path& path, std::string_view content,
                    const ReplaceOptions& options = {});

// `name` with " (n)" before its last extension: "report.csv" becomes "report (2).csv". A name
// that starts with its only dot has no extension.
std::string numbered_file_name(std::string_view name, unsigned n);

// Moves the file `from` into the folder `to_folder` under `name`, or, when that name is taken by
// anything (a file, a folder, a link), under the first free `numbered_file_name` of it. Never
// replaces what is there. Both must be on one file system. Returns the name used.
Result<std::string> move_to_free_name(const std::filesystem::path& from,
                                      const std::filesystem::path& to_folder,
                                      std::string_view name);

}  // namespace ruvo
