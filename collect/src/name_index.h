// The index of names that keeps long member lists free of clashes in about constant time per
// member, whatever the names are.
//
//   NameIndex<> index;
//   auto name_at = [&](std::uint32_t i) { return names[i]; };
//   if (auto found = index.find_or_add(name, index.hash(name), position, name_at))
//     ... names[*found] == name ...
//
// A file can choose its names. With a hash it can predict, such as the standard library's, it can
// pick thousands that land in one bucket and make every insert walk all of them: minutes instead
// of milliseconds for a megabyte. So names are hashed with SipHash-1-3 under a key drawn once per
// process from the system's random source, which the text cannot know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quellmoor::collect::detail {

struct SipKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

// SipHash with `C` compression and `D` finalisation rounds over the bytes of `data`.
template <int C, int D>
std::uint64_t siphash(SipKey key, std::string_view data) {
  std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575;
  std::uint64_t v1 = key.k1 ^ 0x646f72616e646f6d;
  std::uint64_t v2 = key.k0 ^ 0x6c7967656e657261;
  std::uint64_t v3 = key.k1 ^ 0x7465646279746573;
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  auto compress = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < C; ++i) round();
    v0 ^= m;
  };
  const char* p = data.data();
  std::size_t left = data.size();
  // Blocks are read little-endian, whatever the machine.
  auto load = [](const char* bytes, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
      m |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    }
    return m;
  };
  for (; left >= 8; p += 8, left -= 8) compress(load(p, 8));
  compress(load(p, left) | (std::uint64_t{data.size()} << 56));
  v2 ^= 0xff;
  for (int i = 0; i < D; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// The key of this process, drawn at its first use.
SipKey process_sip_key() noexcept;

// Zero-filled memory for an index's slots, and its release. Large tables come straight from the
// system in huge pages: their probes land anywhere, and with small pages each would also miss
// the address translation cache. Throws std::bad_alloc when memory runs out, or when a test makes
// this allocation fail (quellmoor/parser/failing_allocations.h).
void* allocate_slots(std::size_t bytes);
void release_slots(void* slots, std::size_t bytes) noexcept;

// The hash of the name index: keyed, so that no text can aim at its collisions.
struct KeyedNameHash {
  std::uint64_t operator()(std::string_view name) const { return siphash<1, 3>(key_, name); }

 private:
  SipKey key_ = process_sip_key();
};

// An open-addressing set of list positions, told apart by the names at them: each slot holds a
// position and 32 bits of its name's hash, which also place it, so that growing never hashes a
// name again and most probes decide without looking at a name. Half full at most.
template <class Hash = KeyedNameHash>
class NameIndex {
 public:
  NameIndex() = default;
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;
  ~NameIndex() {
    if (slots_ != nullptr) release_slots(slots_, capacity_ * sizeof(Slot));
  }

  std::uint64_t hash(std::string_view name) const { return hash_(name); }

  // Asks for the slot where a name of this hash is looked for first, ahead of the lookup.
  void prefetch(std::uint64_t hash) const {
    if (capacity_ != 0) __builtin_prefetch(&slots_[home(tag_of(hash))]);
  }

  // The position of a name equal to `name` (whose hash is `hash`) already in the index; when
  // there is none, `position` joins the index for `name`. `name_at(i)` gives the name at a
  // position in the index.
  template <class NameAt>
  std::optional<std::uint32_t> find_or_add(std::string_view name, std::uint64_t hash,
                                           std::uint32_t position, const NameAt& name_at) {
    if (2 * (size_ + 1) > capacity_) grow();
    const std::uint32_t tag = tag_of(hash);
    const std::size_t mask = capacity_ - 1;
    for (std::size_t i = home(tag);; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.position_plus_one == 0) {
        slot = Slot{tag, position + 1};
        ++size_;
        return std::nullopt;
      }
      if (slot.tag == tag && name_at(slot.position_plus_one - 1) == name) {
        return slot.position_plus_one - 1;
      }
    }
  }

  std::size_t size() const { return size_; }

 private:
  // All zero bytes is an empty slot, which is what fresh memory holds.
  struct Slot {
    std::uint32_t tag;
    std::uint32_t position_plus_one;  // 0: empty
  };
  static constexpr std::size_t kFirstSlots = 128;

  static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  // The top bits of the tag pick the home slot, so a table of 2^k slots uses k of them.
  static std::size_t home_in(std::uint32_t tag, std::size_t capacity) {
    return static_cast<std::size_t>((std::uint64_t{tag} * capacity) >> 32);
  }
  std::size_t home(std::uint32_t tag) const { return home_in(tag, capacity_); }

  // Builds the bigger table in full before it replaces the old one, so that running out of memory
  // leaves the index as it was.
  void grow() {
    // Past 2^32 slots the tag has no more bits to place by; a fuller table stays correct.
    if (capacity_ >= (std::size_t{1} << 32)) return;
    const std::size_t bigger = capacity_ == 0 ? kFirstSlots : 2 * capacity_;
    Slot* fresh = static_cast<Slot*>(allocate_slots(bigger * sizeof(Slot)));
    const std::size_t mask = bigger - 1;
    for (std::size_t k = 0; k < capacity_; ++k) {
      const Slot& slot = slots_[k];
      if (slot.position_plus_one == 0) continue;
      std::size_t i = home_in(slot.tag, bigger);
      while (fresh[i].position_plus_one != 0) i = (i + 1) & mask;
      fresh[i] = slot;
    }
    if (slots_ != nullptr) release_slots(slots_, capacity_ * sizeof(Slot));
    slots_ = fresh;
    capacity_ = bigger;
  }

  Hash hash_;
  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace quellmoor::collect::detail
