// Resident memory of each phase of a load, for one file: the parse, and the model build that
// follows it while the tree is still held. Used by bench/shapes.py; prints one JSON object.
//
//   build/bench/bench/quellmoor_phase_memory FILE.fidl
//
// Each phase's peak comes from VmHWM after the kernel was told to start it afresh (writing 5 to
// /proc/self/clear_refs); every figure is in KiB over the resident set before the phase, the text
// already read. "held" is what stays resident once the phase is over.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "quellmoor/collect/model.h"
#include "quellmoor/collect/model_error.h"
#include "quellmoor/parser/parse.h"

namespace {

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// Starts a new peak at the current resident size; false where the kernel does not offer it.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

struct Phase {
  long before;
  long peak;
  long held;
};

template <class F>
Phase measure(F&& run) {
  const bool fresh = reset_peak();
  const long before = status_kib("VmRSS");
  run();
  const long peak = fresh ? status_kib("VmHWM") : -1;
  return {before, peak < 0 ? -1 : peak - before, status_kib("VmRSS") - before};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::string text;
  {
    std::ifstream in(argv[1], std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::optional<quellmoor::parser::Publisher> tree;
  const Phase parse = measure([&] { tree = quellmoor::parser::parse(text); });
  const char* outcome = tree ? "parsed" : "not parsed";
  Phase build{0, 0, 0};
  if (tree) {
    std::optional<quellmoor::collect::Result<quellmoor::collect::FileModel>> model;
    // The builder takes the text over, as the loading roads hand it in.
    build = measure([&] {
      model.emplace(quellmoor::collect::SymblTable::create_symbol_table(std::move(text), *tree));
    });
    outcome = *model ? "built" : "refused";
  }
  std::printf(
      "{\"outcome\": \"%s\", \"parse_peak_kib\": %ld, \"tree_kib\": %ld, "
      "\"build_peak_kib\": %ld, \"model_kib\": %ld}\n",
      outcome, parse.peak, parse.held, build.peak, build.held);
  return 0;
}
