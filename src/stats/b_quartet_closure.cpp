#include "stats/b_quartet_closure.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#include <vector>

namespace torvane::stats {
namespace {

using Word = std::uint64_t;
constexpr std::size_t word_bits = 64;

// Each triple of taxa holds four bit sets over a fourth taxon e: whether the
// quartet triple + e is B, then whether its split pairs e with the triple's
// smallest, middle or largest taxon. With them one look at a quartet q sees
// the five quartets of every 5-set q + e, 64 values of e a word.
constexpr std::size_t sets_per_triple = 4;
constexpr std::size_t b_set = 0;
constexpr std::size_t first_partner_set = 1;

// How many quartets are looked at between two questions to control.stop:
// a look takes less time than the question's clock.
constexpr std::size_t looks_between_polls = std::size_t{1} << 16;

using Quartet = std::array<std::uint32_t, 4>;  // taxa in increasing order

struct ClosureState {
  std::size_t words = 0;               // per bit set
  std::vector<std::uint64_t> pairs;    // C(v, 2)
  std::vector<std::uint64_t> triples;  // C(v, 3)
  std::vector<Word> bits;              // sets_per_triple * words per triple, by the triple's colex rank
  std::vector<Word> taxa_mask;         // the bits of taxa 0..taxa-1 in each word
  std::vector<std::uint64_t> pending;  // quartets made B and not looked at yet, packed
  std::size_t b_count = 0;
  std::size_t quartets = 0;
};

std::uint64_t binomial(std::uint64_t v, std::uint64_t k) {
  std::uint64_t result = 1;
  for (std::uint64_t i = 0; i < k; ++i) {
    if (v < i) return 0;
    result = result * (v - i) / (i + 1);
  }
  return result;
}

Word* triple_sets(ClosureState& state, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return state.bits.data() + (x + state.pairs[y] + state.triples[z]) * sets_per_triple * state.words;
}

bool has_bit(const Word* set, std::uint32_t taxon) {
  return ((set[taxon / word_bits] >> (taxon % word_bits)) & 1) != 0;
}

void add_bit(Word* set, std::uint32_t taxon) { set[taxon / word_bits] |= Word{1} << (taxon % word_bits); }

std::uint64_t packed(const Quartet& q) {
  return std::uint64_t{q[0]} | std::uint64_t{q[1]} << 16 | std::uint64_t{q[2]} << 32 | std::uint64_t{q[3]} << 48;
}

Quartet unpacked(std::uint64_t bits) {
  return {static_cast<std::uint32_t>(bits & 0xffff), static_cast<std::uint32_t>((bits >> 16) & 0xffff),
          static_cast<std::uint32_t>((bits >> 32) & 0xffff), static_cast<std::uint32_t>(bits >> 48)};
}

// The quartet of q without its place `left_out`, with taxon e instead.
Quartet replaced(const Quartet& q, std::size_t left_out, std::uint32_t e) {
  Quartet out{};
  std::size_t at = 0;
  bool placed = false;
  for (std::size_t place = 0; place < 4; ++place) {
    if (place == left_out) continue;
    if (!placed && e < q[place]) {
      out[at++] = e;
      placed = true;
    }
    out[at++] = q[place];
  }
  if (!placed) out[at] = e;
  return out;
}

// The sets of the four triples of q: entry m those of q without q[m], whose
// bit q[m] stands for q itself.
std::array<Word*, 4> triples_of(ClosureState& state, const Quartet& q) {
  return {triple_sets(state, q[1], q[2], q[3]), triple_sets(state, q[0], q[2], q[3]),
          triple_sets(state, q[0], q[1], q[3]), triple_sets(state, q[0], q[1], q[2])};
}

// Marks q B in the sets of its four triples; false when it already was.
bool mark(ClosureState& state, const Quartet& q) {
  const std::array<Word*, 4> without = triples_of(state, q);
  if (has_bit(without[3], q[3])) return false;
  for (std::size_t m = 0; m < 4; ++m) add_bit(without[m], q[m]);
  ++state.b_count;
  return true;
}

// The next 4-subset in colexicographic order: the first taxon that can grow
// grows and those before it start again from the smallest.
void advance(Quartet& q, std::uint32_t taxa) {
  for (std::size_t place = 0; place < 4; ++place) {
    const std::uint32_t limit = place == 3 ? taxa : q[place + 1];
    if (q[place] + 1 < limit) {
      ++q[place];
      for (std::size_t before = 0; before < place; ++before) q[before] = static_cast<std::uint32_t>(before);
      return;
    }
  }
}

// Applies the rules to every 5-set q + e of a B-quartet q, queueing the
// quartets they make B.
void look_at(ClosureState& state, const Quartet& q) {
  // without[m]: the sets of the triple q minus q[m], whose quartet with e is
  // the quartet of q + e that leaves out q[m].
  const std::array<Word*, 4> without = triples_of(state, q);
  const std::size_t words = state.words;
  // Whether the quartet without q[m] pairs e with taxon q[u], u != m: q[u]'s
  // place among the triple is u, or u - 1 past the left-out place.
  const auto pairs_with = [&](std::size_t m, std::size_t u, std::size_t word) {
    return without[m][(first_partner_set + u - (u > m ? 1 : 0)) * words + word];
  };
  for (std::size_t word = 0; word < words; ++word) {
    std::array<Word, 4> held{};
    for (std::size_t m = 0; m < 4; ++m) held[m] = without[m][b_set * words + word];
    Word fifth = state.taxa_mask[word];
    for (std::uint32_t taxon : q) {
      if (taxon / word_bits == word) fifth &= ~(Word{1} << (taxon % word_bits));
    }
    // q is B, so three or more B among the 5-set are two or more of held.
    const Word two_or_more =
        (held[0] & (held[1] | held[2] | held[3])) | (held[1] & (held[2] | held[3])) | (held[2] & held[3]);
    const Word all = held[0] & held[1] & held[2] & held[3];
    Word fire = two_or_more & ~all;
    // Exactly two B, q and the quartet without q[u]: the three others hold
    // q[u] and e, and a split that does not pair them makes all five B.
    for (std::size_t u = 0; u < 4; ++u) {
      Word alone = held[u];
      Word paired = ~Word{0};
      for (std::size_t m = 0; m < 4; ++m) {
        if (m == u) continue;
        alone &= ~held[m];
        paired &= pairs_with(m, u, word);
      }
      fire |= alone & ~paired;
    }
    fire &= fifth;
    while (fire != 0) {
      const auto bit = static_cast<std::uint32_t>(std::countr_zero(fire));
      fire &= fire - 1;
      const auto e = static_cast<std::uint32_t>(word * word_bits + bit);
      for (std::size_t m = 0; m < 4; ++m) {
        if (((held[m] >> bit) & 1) != 0) continue;
        const Quartet made = replaced(q, m, e);
        if (mark(state, made)) state.pending.push_back(packed(made));
      }
    }
  }
}

// The sets of every triple from the table's B-quartets and splits.
void fill(ClosureState& state, std::span<const std::int8_t> split, std::span<const std::uint8_t> b,
          std::uint32_t taxa) {
  Quartet q = {0, 1, 2, 3};
  for (std::size_t rank = 0; rank < state.quartets; ++rank, advance(q, taxa)) {
    if (b[rank] != 0) mark(state, q);
    const int place = split[rank];
    if (place < 1 || place > 3) continue;
    // The split pairs places 0 and `place`, and the other two: place m's
    // partner is m ^ place (1 ^ 2 ^ 3 = 0).
    const std::array<Word*, 4> without = triples_of(state, q);
    for (std::size_t m = 0; m < 4; ++m) {
      const std::size_t partner = m ^ static_cast<std::size_t>(place);
      const std::size_t slot = partner - (partner > m ? 1 : 0);
      add_bit(without[m] + (first_partner_set + slot) * state.words, q[m]);
    }
  }
}

// A row's place in colexicographic order, and its split as the place among
// its sorted four of the taxon paired with the smallest (0 for none); valid
// is false for a row whose taxa are not four distinct ones below `taxa`.
struct RankedRow {
  std::size_t rank = 0;
  std::int8_t split = 0;
  bool valid = false;
};

RankedRow ranked(const std::int32_t* row, std::int8_t split, const std::array<std::vector<std::uint64_t>, 4>& choose) {
  for (std::size_t slot = 0; slot < 4; ++slot) {
    if (row[slot] < 0 || static_cast<std::size_t>(row[slot]) >= choose[0].size()) return {};
  }
  Quartet q = {static_cast<std::uint32_t>(row[0]), static_cast<std::uint32_t>(row[1]),
               static_cast<std::uint32_t>(row[2]), static_cast<std::uint32_t>(row[3])};
  std::int8_t place = 0;
  if (split >= 1 && split <= 3) {
    // Columns i and i ^ split are paired; the smallest taxon's partner's place
    // is how many of the four lie below it.
    const auto smallest = static_cast<std::size_t>(std::min_element(q.begin(), q.end()) - q.begin());
    const std::uint32_t partner = q[smallest ^ static_cast<std::size_t>(split)];
    for (std::uint32_t taxon : q) place = static_cast<std::int8_t>(place + (taxon < partner ? 1 : 0));
  }
  // Five compare-exchanges sort four, without branches.
  for (const auto& [low, high] :
       {std::pair{0, 1}, std::pair{2, 3}, std::pair{0, 2}, std::pair{1, 3}, std::pair{1, 2}}) {
    const std::uint32_t smaller = std::min(q[low], q[high]);
    q[high] = std::max(q[low], q[high]);
    q[low] = smaller;
  }
  if (q[0] == q[1] || q[1] == q[2] || q[2] == q[3]) return {};
  return {static_cast<std::size_t>(choose[0][q[0]] + choose[1][q[1]] + choose[2][q[2]] + choose[3][q[3]]), place, true};
}

}  // namespace

std::size_t quartet_count(std::size_t taxa) noexcept { return static_cast<std::size_t>(binomial(taxa, 4)); }

Outcome spread_b_quartets(std::span<const std::int8_t> split, std::span<std::uint8_t> b, std::size_t taxa,
                          const WorkControl& control) {
  if (taxa < 5) return Outcome::completed;  // no 5-set
  const auto n = static_cast<std::uint32_t>(taxa);
  ClosureState state;
  state.words = (taxa + word_bits - 1) / word_bits;
  state.quartets = quartet_count(taxa);
  state.pairs.resize(taxa);
  state.triples.resize(taxa);
  for (std::size_t v = 0; v < taxa; ++v) {
    state.pairs[v] = binomial(v, 2);
    state.triples[v] = binomial(v, 3);
  }
  state.bits.assign(static_cast<std::size_t>(binomial(taxa, 3)) * sets_per_triple * state.words, 0);
  state.taxa_mask.assign(state.words, ~Word{0});
  if (taxa % word_bits != 0) state.taxa_mask.back() = (Word{1} << (taxa % word_bits)) - 1;
  fill(state, split, b, n);

  // Each quartet B at the start is looked at in table order, and after each
  // those it made B, until none is left: every 5-set is judged again when the
  // last of its quartets to become B is looked at.
  std::size_t looks = 0;
  const auto stop_asked = [&] { return looks++ % looks_between_polls == 0 && control.stop.requested(); };
  Quartet q = {0, 1, 2, 3};
  for (std::size_t rank = 0; rank < state.quartets && state.b_count < state.quartets; ++rank, advance(q, n)) {
    if (b[rank] == 0) continue;
    look_at(state, q);
    if (stop_asked()) return Outcome::stopped;
    while (!state.pending.empty() && state.b_count < state.quartets) {
      const Quartet made = unpacked(state.pending.back());
      state.pending.pop_back();
      look_at(state, made);
      if (stop_asked()) return Outcome::stopped;
    }
  }

  q = {0, 1, 2, 3};
  for (std::size_t rank = 0; rank < state.quartets; ++rank, advance(q, n)) {
    b[rank] = has_bit(triple_sets(state, q[0], q[1], q[2]), q[3]) ? 1 : 0;
  }
  return Outcome::completed;
}

}  // namespace torvane::stats

namespace torvane::stats {

RowsSpread spread_b_quartet_rows(std::span<const std::int32_t> quartets, std::span<const std::int8_t> split,
                                 std::span<std::uint8_t> b, std::size_t taxa, const WorkControl& control) {
  const std::size_t rows = split.size();
  if (rows != quartet_count(taxa) || quartets.size() != 4 * rows || b.size() != rows)
    return {Outcome::completed, false};
  // choose[k - 1][v] = C(v, k): a sorted row's colex rank is the sum over its places.
  std::array<std::vector<std::uint64_t>, 4> choose;
  for (std::size_t k = 0; k < 4; ++k) {
    choose[k].resize(taxa);
    for (std::size_t v = 0; v < taxa; ++v) choose[k][v] = static_cast<std::uint64_t>(binomial(v, k + 1));
  }
  // Entries of a rank not yet seen hold `unseen`, told apart from 0 and 1.
  constexpr std::uint8_t unseen = 2;
  std::vector<std::uint8_t> by_rank(rows, unseen);
  std::vector<std::int8_t> split_by_rank(rows, 0);
  for (std::size_t row = 0; row < rows; ++row) {
    const RankedRow found = ranked(quartets.data() + 4 * row, split[row], choose);
    if (!found.valid || found.rank >= rows || by_rank[found.rank] != unseen) return {Outcome::completed, false};
    by_rank[found.rank] = b[row] != 0 ? 1 : 0;
    split_by_rank[found.rank] = found.split;
  }
  RowsSpread result;
  result.outcome = spread_b_quartets(split_by_rank, by_rank, taxa, control);
  if (result.outcome == Outcome::stopped) return result;
  for (std::size_t row = 0; row < rows; ++row) b[row] = by_rank[ranked(quartets.data() + 4 * row, 0, choose).rank];
  return result;
}

}  // namespace torvane::stats
