// Cost of running the control script and of installing the runtime pack, each beside its baseline:
// the script runner against spawning `bash script` directly, and copy_dir_recursive against
// `cp -r` of the same 200 MB tree.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/child_process.hpp"
#include "core/paths.hpp"
#include "core/platform_profile.hpp"
#include "core/runtime_install.hpp"
#include "core/script_runner.hpp"

namespace {

namespace fs = std::filesystem;

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "ruvo-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void write_bytes(const fs::path& path, std::size_t size, std::mt19937& random) {
  fs::create_directories(path.parent_path());
  std::string content(size, '\0');
  for (auto& c : content) c = static_cast<char>('a' + random() % 26);
  std::ofstream(path, std::ios::binary) << content;
}

// Everything the benchmarks read, made once and removed when the program ends.
struct Workspace {
  fs::path root = make_temp_dir();
  fs::path repo = root / "repo";
  fs::path tree = root / "tree";
  std::uintmax_t tree_bytes = 0;
  ruvo::PlatformProfile profile = ruvo::host_profile();

  Workspace() {
    fs::create_directories(repo / "local/scripts");
    std::ofstream(repo / ruvo::kControlScriptRelativePath) << "echo ok\n";
    ::setenv("RUVO_LOCAL_DATA", (root / "data").c_str(), 1);
    profile.build_source_dir = root / "no-checkout";
    profile.docker_candidates.clear();
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // About 200 MB shaped like a runtime pack: thousands of small source files, some mid-sized
  // assets, a few large images, spread over nested folders.
  const fs::path& pack_tree() {
    if (tree_bytes != 0) return tree;
    std::mt19937 random(42);
    struct Band {
      int count;
      std::size_t size;
    };
    const Band bands[] = {{3000, 2 * 1024}, {600, 24 * 1024}, {120, 400 * 1024}, {12, 10 << 20}};
    int n = 0;
    for (const auto& band : bands) {
      for (int i = 0; i < band.count; ++i, ++n) {
        const fs::path dir = tree / ("d" + std::to_string(n % 16)) / ("s" + std::to_string(n % 7));
        write_bytes(dir / ("f" + std::to_string(n)), band.size, random);
        tree_bytes += band.size;
      }
    }
    return tree;
  }
};

Workspace& workspace() {
  static Workspace instance;
  return instance;
}

void BM_RunScriptAt(benchmark::State& state) {
  auto& ws = workspace();
  for (auto _ : state) {
    auto result = ruvo::run_script_at(ws.profile, ws.repo, {"status"});
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_RunScriptAt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpawnBashDirectly(benchmark::State& state) {
  auto& ws = workspace();
  ruvo::ChildCommand command;
  command.argv = {"/bin/bash", (ws.repo / ruvo::kControlScriptRelativePath).string(), "status"};
  command.working_dir = ws.repo;
  for (auto _ : state) {
    auto result = ruvo::run_child(command);
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_SpawnBashDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

void copy_benchmark(benchmark::State& state, bool use_cp) {
  auto& ws = workspace();
  const fs::path& source = ws.pack_tree();
  const fs::path destination = ws.root / "copy";
  for (auto _ : state) {
    if (use_cp) {
      ruvo::ChildCommand command;
      command.argv = {"cp", "-r", source.string(), destination.string()};
      auto result = ruvo::run_child(command);
      if (!result || !result->status.success()) state.SkipWithError("cp -r failed");
    } else {
      auto copied = ruvo::copy_dir_recursive(source, destination);
      if (!copied) state.SkipWithError(copied.error().c_str());
    }
    state.PauseTiming();
    fs::remove_all(destination);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ws.tree_bytes));
}

void BM_CopyDirRecursive(benchmark::State& state) {
  copy_benchmark(state, false);
}
void BM_CpR(benchmark::State& state) {
  copy_benchmark(state, true);
}
BENCHMARK(BM_CopyDirRecursive)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_CpR)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
