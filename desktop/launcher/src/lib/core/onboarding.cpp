/*
 * Keeps the record of completed onboarding as a small JSON object in the data folder. A read takes
 * the whole file, checks that it is UTF-8 and then picks out the fields it recognises; completing
 * makes the folder first, builds a new state, serialises it and swaps it in. No state is held in
 * memory between calls, so each read reflects the disk at that moment.
 */
#include "core/onboarding.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "core/paths.hpp"
#include "core/safe_files.hpp"
#include "core/system_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8_text.hpp"

namespace ruvo {
namespace fs = std::filesystem;

namespace {

fs::path onboarding_file(const PlatformProfile& profile) {
  return data_root(profile) / "onboarding.json";
}

Result<std::string> read_whole_file(const fs::path& path) {
  // One read may return less than the file holds, so the loop appends pieces until a read returns
  // 0; a read interrupted by a signal is simply tried again.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(system_error_text(errno));
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

void to_json(nlohmann::json& json, const OnboardingState& state) {
  json = nlohmann::json::object();
  json["completed"] = state.completed;
  json["completed_at"] =
      state.completed_at ? nlohmann::json(*state.completed_at) : nlohmann::json(nullptr);
}

std::string to_json(const OnboardingState& state) {
  nlohmann::json json;
  to_json(json, state);
  return json.dump();
}

Result<OnboardingState> onboarding_state(const PlatformProfile& profile) {
  const fs::path path = onboarding_file(profile);
  std::error_code ec;
  if (!fs::exists(path, ec)) return OnboardingState{};

  RUVO_TRY(text, read_whole_file(path));
  if (!is_valid_utf8(*text)) return fail("onboarding.json is not valid UTF-8 text");

  // A damaged file reads as "not completed" rather than failing the page's start-up.
  const nlohmann::json json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  OnboardingState state;
  // Text that fails to parse becomes a discarded value, which is no object either, so it leaves
  // here with the defaults just as a JSON array would.
  if (!json.is_object()) return state;
  // Each field is judged by itself: {"completed":true,"completed_at":5} gives completed with no
  // time.
  if (auto it = json.find("completed"); it != json.end() && it->is_boolean()) {
    state.completed = it->get<bool>();
  }
  if (auto it = json.find("completed_at"); it != json.end() && it->is_string()) {
    state.completed_at = it->get<std::string>();
  }
  return state;
}

Result<OnboardingState> complete_onboarding(const PlatformProfile& profile) {
  RUVO_TRY(ready, ensure_data_folder(profile));

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 counts below zero and is recorded as "0".
  OnboardingState state{true, std::to_string(seconds > 0 ? seconds : 0)};

  // Written beside and renamed over: a link planted at the name is replaced, not written through,
  // and a crash midway leaves the old state rather than half a file.
  RUVO_TRY(written, replace_file(onboarding_file(profile), to_json(state), {.mode = 0600}));
  return state;
}

}  // namespace ruvo
