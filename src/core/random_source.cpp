/*
 * Produces random words from a ChaCha stream of 12 rounds, where a key and a 64-bit block counter
 * determine each block of 16 words. The key is expanded from a 64-bit seed, either the caller's or
 * one drawn from a per-thread generator keyed by the operating system. next_word serves words from
 * a buffer of four blocks, and the samplers build on it. As a block needs nothing from the one
 * before, stream_blocks and seek_words can reach any place directly. How many words a sampler
 * draws, and in what order, is part of its result: changing either shifts everything drawn
 * afterwards from the same source.
 */
#include "random_source.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include "errors.hpp"

namespace gapwright {
namespace {

constexpr std::array<std::uint32_t, 4> chacha_constants{0x61707865, 0x3320646e, 0x79622d32,
                                                        0x6b206574};

// Several blocks at once, one block per vector lane: lane j computes block
// first + j. Integer operations only, so the words are those of the plain
// one-block-at-a-time definition.
typedef std::uint32_t lanes4 __attribute__((vector_size(16)));
typedef std::uint32_t lanes8 __attribute__((vector_size(32)));

// Works on all lanes at once; n must lie in 1 to 31, as a shift by 32 is undefined.
template <int n, class V>
[[gnu::always_inline]] inline void rotate(V& v) {
  v = (v << n) | (v >> (32 - n));
}

template <class V>
[[gnu::always_inline]] inline void quarter_round(V* x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] ^= x[a]; rotate<16>(x[d]);
  x[c] += x[d]; x[b] ^= x[c]; rotate<12>(x[b]);
  x[a] += x[b]; x[d] ^= x[a]; rotate<8>(x[d]);
  x[c] += x[d]; x[b] ^= x[c]; rotate<7>(x[b]);
}

// Blocks first .. first + lanes - 1 of the keyed stream, one after another into out.
template <class V, int lanes>
[[gnu::always_inline]] inline void blocks(const std::array<std::uint32_t, 16>& state,
                                          std::uint64_t first, std::uint32_t* out) {
  V in[16], x[16];
  // Adding a scalar to a zero vector copies it into every lane.
  for (int i = 0; i < 16; ++i) in[i] = V{} + state[i];
  for (int j = 0; j < lanes; ++j) {
    // The sum is taken in 64 bits before it is split, so a carry out of the low word reaches the
    // high word of the right lane.
    const std::uint64_t counter = first + static_cast<std::uint64_t>(j);
    in[12][j] = static_cast<std::uint32_t>(counter);
    in[13][j] = static_cast<std::uint32_t>(counter >> 32);
  }
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  // Each pass is a column round followed by a diagonal round, so six passes make the 12 rounds.
  for (int round = 0; round < 6; ++round) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) {
    // Adding the input back keeps the rounds from being run backwards from the output.
    const V word = x[i] + in[i];
    // Turns the lanes back into whole blocks: lane j fills out[16 * j] to out[16 * j + 15],
    // whatever the lane count.
    for (int j = 0; j < lanes; ++j) out[16 * j + i] = word[j];
  }
}

void blocks4(const std::array<std::uint32_t, 16>& state, std::uint64_t first, std::uint32_t* out) {
  blocks<lanes4, 4>(state, first, out);
}

// Call only once the processor is known to have AVX2; elsewhere its instructions fault.
[[gnu::target("avx2")]] void blocks8_avx2(const std::array<std::uint32_t, 16>& state,
                                          std::uint64_t first, std::uint32_t* out) {
  blocks<lanes8, 8>(state, first, out);
}

std::uint64_t counter_of(const RandomSource& rng) {
  return rng.state[12] | std::uint64_t{rng.state[13]} << 32;
}

// Leaves the counter at the block after the buffered ones; words_drawn and seek_words rely on
// that.
void refill(RandomSource& rng) {
  static_assert(RandomSource::buffer_words == 4 * 16);
  const std::uint64_t counter = counter_of(rng);
  blocks4(rng.state, counter, rng.buffer.data());
  rng.state[12] = static_cast<std::uint32_t>(counter + 4);
  rng.state[13] = static_cast<std::uint32_t>((counter + 4) >> 32);
  rng.position = 0;
}

// Sets the constants and the key only; the counter and position stay as a new RandomSource has
// them.
RandomSource keyed(const std::array<std::uint32_t, 8>& key) {
  RandomSource rng;
  for (std::size_t i = 0; i < 4; ++i) rng.state[i] = chacha_constants[i];
  for (std::size_t i = 0; i < 8; ++i) rng.state[4 + i] = key[i];
  return rng;
}

// --- operating-system entropy -------------------------------------------

int fallback_fd = -1;
// The device is opened once per process and stays open. Descriptor and error are read only after
// call_once, which makes them visible to every thread.
std::once_flag fallback_once;
int fallback_error = 0;

void open_fallback() {
  // Wait until the kernel's pool is initialised, then read the non-blocking device.
  int random_fd = ::open("/dev/random", O_RDONLY | O_CLOEXEC);
  if (random_fd >= 0) {
    // /dev/random becomes readable once the pool is ready, whereas /dev/urandom would give bytes
    // before that. Nothing is read from it here.
    pollfd p{random_fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(random_fd);
  }
  fallback_fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fallback_fd < 0) fallback_error = errno;
}

// Once set, later calls in every thread go straight to the device. Relaxed order is enough, since
// call_once publishes the descriptor.
std::atomic<bool> use_fallback{false};

// Fill the bytes from the OS; 0 or an errno value.
int os_entropy(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (!use_fallback.load(std::memory_order_relaxed) && filled < out.size()) {
    ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The kernel lacks the call or a sandbox forbids it; other errors go to the caller.
      if (errno == ENOSYS || errno == EPERM) {
        use_fallback.store(true, std::memory_order_relaxed);
        break;
      }
      return errno;
    }
    filled += static_cast<std::size_t>(got);
  }
  if (filled == out.size()) return 0;
  std::call_once(fallback_once, open_fallback);
  if (fallback_fd < 0) return fallback_error;
  // Continues after whatever getrandom already delivered.
  while (filled < out.size()) {
    ssize_t got = ::read(fallback_fd, out.data() + filled, out.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // End of file would otherwise repeat this loop forever.
    if (got == 0) return EIO;
    filled += static_cast<std::size_t>(got);
  }
  return 0;
}

RandomSource entropy_keyed(std::string_view what) {
  std::array<unsigned char, 32> bytes{};
  if (int err = os_entropy(bytes); err != 0)
    throw_internal(std::string(what) + " the thread's random generator failed: " +
                   std::strerror(err));
  std::array<std::uint32_t, 8> key{};
  // Assembled low byte first, independent of the machine's byte order.
  for (std::size_t i = 0; i < 8; ++i)
    key[i] = std::uint32_t(bytes[4 * i]) | std::uint32_t(bytes[4 * i + 1]) << 8 |
             std::uint32_t(bytes[4 * i + 2]) << 16 | std::uint32_t(bytes[4 * i + 3]) << 24;
  return keyed(key);
}

// The per-thread generator behind unseeded sources; rekeyed after 64 KiB.
struct ThreadEntropy {
  std::optional<RandomSource> rng;
};
thread_local ThreadEntropy thread_entropy;

std::uint64_t thread_seed() {
  auto& slot = thread_entropy.rng;
  if (!slot) slot = entropy_keyed("initialising");
  // The check runs only when the buffer is used up: a counter of 1024 blocks of 64 bytes then
  // means 64 KiB have been handed out.
  auto word = [&] {
    if (slot->position == RandomSource::buffer_words && slot->state[12] >= 1024 &&
        slot->state[13] == 0)
      slot = entropy_keyed("reseeding");
    return next_word(*slot);
  };
  std::uint64_t low = word();
  std::uint64_t high = word();
  return low | high << 32;
}

}  // namespace

// Eight steps of a PCG32 generator, one per key word, so that nearby seeds give unrelated keys.
// The constants and the step order fix which stream a seed stands for.
RandomSource expand_seed(std::uint64_t seed) {
  constexpr std::uint64_t multiplier = 6364136223846793005ULL;
  constexpr std::uint64_t increment = 11634580027462260723ULL;
  std::array<std::uint32_t, 8> key{};
  std::uint64_t x = seed;
  for (auto& word : key) {
    x = x * multiplier + increment;
    auto xorshifted = static_cast<std::uint32_t>(((x >> 27) ^ (x >> 45)));
    auto rot = static_cast<int>(x >> 59);
    // The mask turns a shift by 32, undefined when rot is 0, into a shift by 0; both halves are
    // then the same word.
    word = (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
  }
  return keyed(key);
}

RandomSource build_rng(std::optional<std::uint64_t> seed) {
  return expand_seed(seed ? *seed : thread_seed());
}

// Reads only the key part of the source: its own counter and position are neither used nor moved,
// so several threads may fill different stretches from one source.
void stream_blocks(const RandomSource& rng, std::uint64_t first, std::span<std::uint32_t> out) {
  check(out.size() % 16 == 0, "whole blocks only");
  static const bool wide = __builtin_cpu_supports("avx2");
  std::size_t done = 0;
  if (wide)
    for (; out.size() - done >= 8 * 16; done += 8 * 16, first += 8)
      blocks8_avx2(rng.state, first, out.data() + done);
  for (; out.size() - done >= 4 * 16; done += 4 * 16, first += 4)
    blocks4(rng.state, first, out.data() + done);
  // One to three blocks are left, and four are computed aside. For 15 blocks the steps are 8, 4,
  // then 3 of the last 4.
  if (done < out.size()) {
    std::array<std::uint32_t, 4 * 16> rest;
    blocks4(rng.state, first, rest.data());
    std::copy_n(rest.begin(), out.size() - done, out.begin() + static_cast<std::ptrdiff_t>(done));
  }
}

std::uint64_t words_drawn(const RandomSource& rng) {
  // The counter is past the whole buffer, so the unread words come off: after one draw it is 4 and
  // the position 1, giving 64 - 63 = 1.
  return counter_of(rng) * 16 - (RandomSource::buffer_words - rng.position);
}

void seek_words(RandomSource& rng, std::uint64_t words) {
  // A refill takes the aligned group of four blocks that holds the next word;
  // at a group boundary the sequential source still holds the group before.
  constexpr std::uint64_t group = RandomSource::buffer_words;
  if (words == 0) {
    rng.state[12] = rng.state[13] = 0;
    rng.position = group;
    return;
  }
  // words - 1 keeps a full group in place: 64 words give start 0 and position 64, 65 give start 64
  // and position 1.
  const std::uint64_t start = (words - 1) / group * group;
  rng.state[12] = static_cast<std::uint32_t>(start / 16);
  rng.state[13] = static_cast<std::uint32_t>(start / 16 >> 32);
  refill(rng);
  rng.position = static_cast<std::size_t>(words - start);
}

std::uint32_t next_word(RandomSource& rng) {
  // Refill lazily: a fresh source starts with an empty buffer, so construction
  // consumes nothing and the first draw sees block 0.
  if (rng.position == RandomSource::buffer_words) refill(rng);
  return rng.buffer[rng.position++];
}

std::uint64_t next_double_word(RandomSource& rng) {
  std::uint64_t low = next_word(rng);
  std::uint64_t high = next_word(rng);
  return low | high << 32;
}

double unit_f64(RandomSource& rng) {
  return unit_of(next_double_word(rng));
}

std::size_t uniform_between(RandomSource& rng, std::size_t low, std::size_t high) {
  check(low <= high, "cannot sample empty range");
  // The range may hold at most 2^32 values, as its size is kept in 32 bits; exactly 2^32 wraps to
  // 0, and a plain word then covers it.
  const auto m = static_cast<std::uint32_t>(high - low + 1);
  if (m == 0) return low + next_word(rng);
  // The high half of the product is the result, the low half its fraction: m = 6 and the word 2^31
  // give exactly 3.
  std::uint64_t p = std::uint64_t{next_word(rng)} * m;
  std::uint32_t hi = static_cast<std::uint32_t>(p >> 32);
  const auto lo = static_cast<std::uint32_t>(p);
  // h2 is at most m - 1, so only a fraction above 2^32 - m can carry into the result. Most calls
  // therefore draw one word, and none draws more than two.
  if (lo > 0u - m) {
    // One correction word instead of a rejection loop.
    const auto h2 = static_cast<std::uint32_t>((std::uint64_t{next_word(rng)} * m) >> 32);
    if (static_cast<std::uint32_t>(lo + h2) < lo) ++hi;
  }
  return low + hi;
}

std::size_t uniform_below(RandomSource& rng, std::size_t n) {
  check(n >= 1, "cannot sample empty range");
  return uniform_between(rng, 0, n - 1);
}

// Leaves a random choice of k entries in the last k places and returns where they start; the
// others stay in front. A k beyond the length shuffles the whole list.
std::size_t shuffle_tail(RandomSource& rng, std::span<std::size_t> list, std::size_t k) {
  const std::size_t n = list.size();
  const std::size_t start = k < n ? n - k : 0;
  if (k == 0) return n;
  // One random number serves several Fisher-Yates steps: c packs the indices
  // of the next r steps in mixed radix b, b + 1, ...
  std::uint64_t c = 0;
  // Index 0 can only swap with itself, so a full shuffle starts with a step that draws nothing.
  std::size_t r = start == 0 ? 1 : 0;
  for (std::size_t i = start; i < n; ++i) {
    const std::uint64_t b = i + 1;
    if (r > 0) {
      --r;
    } else {
      // Takes in as many further steps as fit 32 bits. For 10 entries and k = 3, b is 8 and 8 * 9
      // * ... * 16 = 4151347200 fits, so one draw serves all three steps.
      std::uint64_t product = b;
      std::size_t q = 1;
      while (product * (b + q) <= 0xFFFFFFFFULL) {
        product *= b + q;
        ++q;
      }
      c = uniform_below(rng, static_cast<std::size_t>(product));
      r = q - 1;
    }
    std::size_t j;
    // What remains of c in a group's last step is already below b.
    if (r == 0) {
      j = static_cast<std::size_t>(c);
    } else {
      j = static_cast<std::size_t>(c % b);
      c /= b;
    }
    std::swap(list[i], list[j]);
  }
  return start;
}

void reservoir_pick_into(RandomSource& rng, std::size_t start, std::size_t end, std::size_t k,
                         std::vector<std::size_t>& out) {
  out.clear();
  const std::size_t span = end > start ? end - start : 0;
  const std::size_t first = k < span ? k : span;
  for (std::size_t i = 0; i < first; ++i) out.push_back(start + i);
  // Entry number seen + 1 gets in with chance k / (seen + 1), replacing a random earlier pick: for
  // the 11th and k = 3 that is 3 in 11. The loop runs only when out already holds k entries, so
  // out[x] exists. With k = 0 words are still drawn, though nothing is picked.
  for (std::size_t v = start + first, seen = first; v < end; ++v, ++seen) {
    const std::size_t x = uniform_below(rng, seen + 1);
    if (x < k) out[x] = v;
  }
}

}  // namespace gapwright
