// The parser alone on one file: peak resident growth over the text already in memory, node count of
// the cleaned tree, parse speed, and a digest of the cleaned tree (every node's rule and span in
// pre-order, with its child count), so that two builds can be compared tree for tree.
//
//   parser_peak_probe peak FILE      -> {"bytes":..,"peak_bytes":..,"nodes":..,"ok":..}
//   parser_peak_probe speed FILE N   -> {"bytes":..,"seconds":..,"fastest":..} (of N parses)
//   parser_peak_probe digest FILE... -> one "digest path" line per file
//
// Built and run by bench/parser_peaks.py against the static parser library.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quellmoor/parser/parse.h"

namespace {

using quellmoor::parser::NodeIndex;
using quellmoor::parser::Publisher;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// VmHWM: the peak resident set of this process, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// FNV-1a over the tree in pre-order.
struct Digest {
  std::uint64_t h = 1469598103934665603u;
  void add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211u;
    }
  }
};

std::uint64_t digest(const Publisher& tree) {
  Digest d;
  std::vector<NodeIndex> stack{0};
  while (!stack.empty()) {
    NodeIndex at = stack.back();
    stack.pop_back();
    const auto& node = tree.get_node(at);
    d.add(static_cast<std::uint64_t>(node.rule));
    d.add(node.start);
    d.add(node.end);
    d.add(node.ok);
    std::vector<NodeIndex> kids(tree.children(at).begin(), tree.children(at).end());
    d.add(kids.size());
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return d.h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  if (mode == "peak") {
    std::string text = read_file(argv[2]);
    long base = peak_kib();
    auto tree = quellmoor::parser::parse(text);
    long peak = peak_kib();
    std::printf("{\"bytes\": %zu, \"peak_bytes\": %ld, \"nodes\": %u, \"ok\": %s}\n", text.size(),
                (peak - base) * 1024, tree ? tree->node_count() : 0u, tree ? "true" : "false");
    return 0;
  }
  if (mode == "speed") {
    std::string text = read_file(argv[2]);
    int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto tree = quellmoor::parser::parse(text);
      auto t1 = std::chrono::steady_clock::now();
      times.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("{\"bytes\": %zu, \"seconds\": %.6f, \"fastest\": %.6f}\n", text.size(),
                times[times.size() / 2], times.front());
    return 0;
  }
  if (mode == "digest") {
    for (int i = 2; i < argc; ++i) {
      std::string text = read_file(argv[i]);
      // The failure line goes to fd 1 as well; keep each file's result on one line after it.
      std::fflush(stdout);
      auto tree = quellmoor::parser::parse(text);
      if (tree) {
        std::printf("%016llx %u %s\n", static_cast<unsigned long long>(digest(*tree)),
                    tree->node_count(), argv[i]);
      } else {
        std::printf("refused %s\n", argv[i]);
      }
      std::fflush(stdout);
    }
    return 0;
  }
  return 2;
}
