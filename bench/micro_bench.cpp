// Parse and model-build throughput on whole files.
//
//   python3 bench/gen_fidl.py --out bench/out/data
//   build/bench/bench/quellmoor_micro_bench [--benchmark_filter=...] [FILE.fidl ...]
//
// Without file arguments it measures the generated files gen_*.fidl in bench/out/data. Each file
// gets two benchmarks: "parse/<name>" (the cleaned tree) and "parse+model/<name>" (the tree and
// SymblTable::create_symbol_table), both reporting bytes per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quellmoor/collect/model.h"
#include "quellmoor/collect/model_error.h"
#include "quellmoor/parser/parse.h"

namespace {

namespace fs = std::filesystem;
using quellmoor::collect::SymblTable;
using quellmoor::parser::parse;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One benchmark: parse alone, or parse and build the model.
template <bool kModel>
void bench_load(benchmark::State& state, const std::string* text) {
  for (auto _ : state) {
    auto tree = parse(*text);
    if (!tree) {
      state.SkipWithError("the text does not parse");
      return;
    }
    if constexpr (kModel) {
      // The builder takes the text over, as the module's loading roads hand it in.
      auto model = SymblTable::create_symbol_table(*text, *tree);
      if (!model) {
        state.SkipWithError("the model builder refused the text");
        return;
      }
      benchmark::DoNotOptimize(model->interfaces.data());
    } else {
      benchmark::DoNotOptimize(tree->node_count());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text->size()));
}

std::vector<fs::path> default_inputs() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(QUELLMOOR_BENCH_DATA, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("gen_", 0) == 0 && entry.path().extension() == ".fidl") {
      found.push_back(entry.path());
    }
  }
  // Smallest first, so the table reads as the size grows.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return fs::file_size(a) < fs::file_size(b);
  });
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<fs::path> inputs(argv + 1, argv + argc);
  if (inputs.empty()) inputs = default_inputs();
  if (inputs.empty()) {
    std::fprintf(stderr, "no input: name .fidl files, or run bench/gen_fidl.py --out %s\n",
                 QUELLMOOR_BENCH_DATA);
    return 2;
  }
  // The texts live until the benchmarks have run.
  std::vector<std::unique_ptr<std::string>> texts;
  for (const fs::path& path : inputs) {
    texts.push_back(std::make_unique<std::string>(read_file(path)));
    const std::string* text = texts.back().get();
    const std::string name = path.filename().string();
    benchmark::RegisterBenchmark(("parse/" + name).c_str(), bench_load<false>, text)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("parse+model/" + name).c_str(), bench_load<true>, text)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
