#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ruvo {

// The user's download folder: the desktop's own choice (XDG_DOWNLOAD_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs, as xdg-user-dirs writes it), else ~/Downloads. A folder set to
// the home folder itself counts as unset (the desktop's way of switching a folder off): downloads
// never land loose among the user's configuration files. Fails when HOME is not set.
Result<std::filesystem::path> user_download_folder();

// A file name for what a page suggested that stays in its folder and in sight: no folders, no
// control characters, no leading dots or spaces, at most 200 bytes (whole characters, the
// extension kept), "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// One download on its way: written into a private folder inside the download folder, so that
// nothing planted in the download folder is ever written through, and moved out when complete.
struct StagedDownload {
  std::filesystem::path folder;   // the download folder
  std::filesystem::path staging;  // the private folder inside it
  std::string name;               // the file's name as it was staged

  std::filesystem::path file() const { return staging / name; }
};

// Finds and makes the download folder, then a private staging folder inside it.
Result<StagedDownload> stage_download(std::string_view suggested_name);

// Moves the finished file into the download folder under its name or the first free numbered
// one, never replacing anything there, and removes the staging folder. Gives the name used.
Result<std::string> finish_download(const StagedDownload& download);

// Removes the staging folder and whatever part of the file it holds.
void discard_download(const StagedDownload& download);

}  // namespace ruvo
