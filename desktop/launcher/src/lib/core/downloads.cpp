/*
 * Picks the download folder, reduces a suggested name to a plain file name and carries a download
 * through a staging folder. `stage_download` comes first, and its result says where to write. The
 * caller fills `file()` and then ends with `finish_download` or `discard_download`, both of which
 * delete the staging folder. Because staging lies inside the download folder, the final move
 * normally stays on one filesystem.
 */
#include "core/downloads.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "core/safe_files.hpp"
#include "core/system_error.hpp"

namespace ruvo {
namespace fs = std::filesystem;

namespace {

// Below the 255 bytes that common filesystems allow, which leaves room for the number a taken name
// gets.
constexpr std::size_t kMaxFileNameBytes = 200;
constexpr std::string_view kFallbackName = "download";

// The value of one `XDG_<NAME>_DIR="…"` line of user-dirs.dirs, read as xdg-user-dirs writes
// it: "$HOME" optionally followed by "/path", or an absolute path; backslashes escape the next
// character. Other lines and forms give nothing.
std::optional<fs::path> user_dir_value(std::string_view line, std::string_view key,
                                       const fs::path& home) {
  // Captures `line` by reference, so each step below consumes the front of the same view.
  const auto skip_blanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  skip_blanks();
  // Also turns away longer variable names that merely begin with the key, since the next non-blank
  // character has to be the equals sign.
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);

  fs::path base;
  if (line.starts_with("$HOME")) {
    line.remove_prefix(5);
    // Without this, "$HOMEdir", which names another variable, would be read as a folder under
    // home.
    if (!line.empty() && line.front() != '/' && line.front() != '"') return std::nullopt;
    base = home;
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  std::string rest;
  // Runs to the first unescaped quote, or to the end of the line if there is none. A backslash is
  // dropped and the character after it kept, so an escaped quote does not end the value.
  for (std::size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    rest += line[i];
  }
  while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
  // An absolute path is complete here. A $HOME one must first lose its leading slashes, because
  // joining an absolute path would replace `base`: "$HOME/Docs/" leaves /Docs, then Docs, and
  // gives home/Docs.
  if (base.empty()) return fs::path(rest);
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  return rest.empty() ? base : base / rest;
}

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 character.
std::string_view cut_utf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // Continuation bytes look like 10xxxxxx. A cut that would fall on one moves back to the
  // character's first byte, which is then left out as well: "aé" is 61 C3 A9, and cut to 2 bytes
  // it gives "a".
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Compares the text only and does not read the disk. Appending an empty component gives both paths
// a trailing slash, so /home/u and /home/u/ count as the same.
bool same_folder(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal() ||
         (a / "").lexically_normal() == (b / "").lexically_normal();
}

}  // namespace

Result<fs::path> user_download_folder() {
  const char* home_value = std::getenv("HOME");
  if (home_value == nullptr || *home_value == '\0') {
    return fail("There is no download folder: HOME is not set");
  }
  const fs::path home(home_value);
  fs::path config = home / ".config";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute()) {
    config = xdg;
  }
  std::optional<fs::path> chosen;
  std::ifstream dirs(config / "user-dirs.dirs");
  for (std::string line; std::getline(dirs, line);) {
    // A later matching line overrides an earlier one, as it would if a shell read the file.
    if (auto value = user_dir_value(line, "XDG_DOWNLOAD_DIR", home)) chosen = std::move(value);
  }
  if (chosen && !same_folder(*chosen, home)) return *chosen;
  return home / "Downloads";
}

std::string download_file_name(std::string_view suggested) {
  // Backslashes count as separators too, so C:\tmp\a.txt becomes a.txt. A name that ends in a
  // separator is left empty and gets the fallback.
  if (const std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  for (char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    name += c;
  }
  // Runs after the control characters are gone, so one in front cannot shield a leading dot. It
  // also reduces "." and ".." to nothing.
  const std::size_t start = name.find_first_not_of(". ");
  name.erase(0, start == std::string::npos ? name.size() : start);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return std::string(kFallbackName);
  if (name.size() <= kMaxFileNameBytes) return name;

  // Too long: keep a short extension, cut the stem.
  std::string_view whole = name;
  std::string_view extension;
  // The extension is kept only if it takes at most 16 bytes with its dot. A 300-byte name ending
  // in .pdf keeps those 4 bytes and has its stem cut to 196, 200 in all.
  if (const std::size_t dot = whole.rfind('.');
      dot != std::string_view::npos && dot > 0 && whole.size() - dot <= 16) {
    extension = whole.substr(dot);
    whole = whole.substr(0, dot);
  }
  return std::string(cut_utf8(whole, kMaxFileNameBytes - extension.size())) +
         std::string(extension);
}

Result<StagedDownload> stage_download(std::string_view suggested_name) {
  RUVO_TRY(folder, user_download_folder());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return fail(ec.message());
  std::string pattern = (*folder / ".ruvo-download-XXXXXX").string();
  // mkdtemp makes a fresh folder of the user's alone (mode 0700).
  if (::mkdtemp(pattern.data()) == nullptr) return fail(system_error_text(errno));
  // `mkdtemp` has replaced the X's in place, so `pattern` now holds the real path.
  return StagedDownload{*folder, fs::path(pattern), download_file_name(suggested_name)};
}

Result<std::string> finish_download(const StagedDownload& download) {
  auto moved = move_to_free_name(download.file(), download.folder, download.name);
  // Runs whether or not the move worked, so after a failure the staged file is discarded too and
  // the move cannot be tried again.
  discard_download(download);
  return moved;
}

void discard_download(const StagedDownload& download) {
  std::error_code ec;
  // Errors are dropped, and a folder that is already gone is not one, so a second call does
  // nothing.
  fs::remove_all(download.staging, ec);
}

}  // namespace ruvo
