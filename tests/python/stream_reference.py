"""The random stream of a seeded generator, written plainly in Python from
its definition: a ChaCha keystream with 12 rounds, keyed by eight PCG32
outputs of the seed, handed out one 32-bit word at a time, and the draws
built on it. Slow, and independent of the C++ code: the known-answer tests
derive their expected holes from its draws. Draws whose values are not
needed can be passed over many at a time, their blocks computed at once."""
import math

import numpy as np

MASK32 = 0xFFFFFFFF
MASK64 = 0xFFFFFFFFFFFFFFFF
CONSTANTS = (0x61707865, 0x3320646E, 0x79622D32, 0x6B206574)
PCG_MULTIPLIER = 6364136223846793005
PCG_INCREMENT = 11634580027462260723


def rotl(x, n):
    return ((x << n) | (x >> (32 - n))) & MASK32


def quarter_round(s, a, b, c, d):
    s[a] = (s[a] + s[b]) & MASK32
    s[d] = rotl(s[d] ^ s[a], 16)
    s[c] = (s[c] + s[d]) & MASK32
    s[b] = rotl(s[b] ^ s[c], 12)
    s[a] = (s[a] + s[b]) & MASK32
    s[d] = rotl(s[d] ^ s[a], 8)
    s[c] = (s[c] + s[d]) & MASK32
    s[b] = rotl(s[b] ^ s[c], 7)


def chacha_block(state, rounds):
    """The block function: `rounds` rounds (column, then diagonal, in turn)
    and the input added back word by word."""
    s = list(state)
    for _ in range(rounds // 2):
        quarter_round(s, 0, 4, 8, 12)
        quarter_round(s, 1, 5, 9, 13)
        quarter_round(s, 2, 6, 10, 14)
        quarter_round(s, 3, 7, 11, 15)
        quarter_round(s, 0, 5, 10, 15)
        quarter_round(s, 1, 6, 11, 12)
        quarter_round(s, 2, 7, 8, 13)
        quarter_round(s, 3, 4, 9, 14)
    return [(x + y) & MASK32 for x, y in zip(s, state)]


def chacha_blocks(key, first, count):
    """Blocks first .. first + count - 1 of the keystream as a (count, 16)
    array: chacha_block's own rounds, on NumPy columns of words, one entry
    per block."""
    counters = np.arange(first, first + count, dtype=np.uint64)
    state = [np.full(count, word, dtype=np.uint32) for word in (*CONSTANTS, *key)]
    state += [(counters & MASK32).astype(np.uint32), (counters >> 32).astype(np.uint32),
              np.zeros(count, dtype=np.uint32), np.zeros(count, dtype=np.uint32)]
    return np.stack(chacha_block(state, 12), axis=1)


def key_words(seed):
    """Eight PCG32 outputs, the state advanced before each."""
    x, words = seed & MASK64, []
    for _ in range(8):
        x = (x * PCG_MULTIPLIER + PCG_INCREMENT) & MASK64
        out = ((x >> 27) ^ (x >> 45)) & MASK32
        turn = x >> 59
        words.append(((out >> turn) | (out << (32 - turn))) & MASK32 if turn else out)
    return words


class Stream:
    """A seeded source: words come in the order the ChaCha12 keystream
    gives them, block counter from 0, stream number 0."""

    def __init__(self, seed):
        self.key = key_words(seed)
        self.counter = 0
        self.words = []
        self.used = 0  # words handed out so far

    def next_word(self):
        if not self.words:
            state = [*CONSTANTS, *self.key, self.counter & MASK32, self.counter >> 32, 0, 0]
            self.words = chacha_block(state, 12)
            self.counter += 1
        self.used += 1
        return self.words.pop(0)

    def seek(self, word):
        """Go to the given word of the keystream, as if that many had been
        handed out."""
        self.counter, skip = divmod(word, 16)
        self.words = []
        if skip:
            self.words = chacha_block([*CONSTANTS, *self.key, self.counter & MASK32,
                                       self.counter >> 32, 0, 0], 12)[skip:]
            self.counter += 1
        self.used = word

    def skip_normals(self, n):
        """Make n normal draws whose values are not needed: four words each,
        but for a u1 below 1e-17, which normal() draws again. The blocks come
        from chacha_blocks, a few thousand at a time."""
        while n > 0:
            batch = min(n, 1 << 16)
            first, offset = divmod(self.used, 16)
            blocks = -(-(offset + 4 * batch) // 16)
            words = chacha_blocks(self.key, first, blocks).reshape(-1)[offset:offset + 4 * batch]
            low, high = words[0::4].astype(np.uint64), words[1::4].astype(np.uint64)
            u1 = ((low | (high << np.uint64(32))) >> np.uint64(11)).astype(np.float64) * 2.0**-53
            redrawn = np.flatnonzero(u1 < 1e-17)
            done = batch if redrawn.size == 0 else int(redrawn[0])
            self.seek(self.used + 4 * done)
            n -= done
            if done < batch:
                self.normal(0.0, 1.0)
                n -= 1

    def next_double_word(self):
        low = self.next_word()
        return low | (self.next_word() << 32)

    def unit_f64(self):
        return (self.next_double_word() >> 11) * 2.0**-53

    def uniform_between(self, low, high):
        assert low <= high
        m = (high - low + 1) & MASK32
        if m == 0:
            return self.next_word()
        p = self.next_word() * m
        hi, lo = p >> 32, p & MASK32
        if lo > 2**32 - m:
            h2 = (self.next_word() * m) >> 32
            if lo + h2 > MASK32:
                hi += 1
        return low + hi

    def uniform_below(self, n):
        return self.uniform_between(0, n - 1)

    def shuffle(self, items):
        """The whole list shuffled: forward Fisher-Yates, several steps'
        indices packed into one draw."""
        items = list(items)
        packed, left = 0, 1
        for i in range(len(items)):
            b = i + 1
            if left > 0:
                left -= 1
            else:
                product, count = b, 1
                while product * (b + count) <= MASK32:
                    product *= b + count
                    count += 1
                packed, left = self.uniform_below(product), count - 1
            if left == 0:
                j = packed
            else:
                j, packed = packed % b, packed // b
            items[i], items[j] = items[j], items[i]
        return items

    def reservoir_pick(self, start, end, k):
        picked = list(range(start, min(end, start + k)))
        if len(picked) < k:
            return picked
        for j, v in enumerate(range(start + k, end)):
            x = self.uniform_below(k + j + 1)
            if x < k:
                picked[x] = v
        return picked

    def normal(self, mean, std_dev):
        """Box-Muller, cosine branch; u1 redrawn while below 1e-17."""
        u1 = self.unit_f64()
        while u1 < 1e-17:
            u1 = self.unit_f64()
        u2 = self.unit_f64()
        z = math.sqrt(-2.0 * math.log(u1)) * math.cos(u2 * 6.283185307179586)
        return mean + std_dev * z
