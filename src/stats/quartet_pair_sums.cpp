#include "stats/quartet_pair_sums.hpp"

#include <array>

namespace torvane::stats {

void add_quartet_pair_sums(std::span<const std::int32_t> ids, std::span<const std::int32_t> places,
                           std::span<const std::uint8_t> state, std::span<const double> weights, std::size_t states,
                           std::size_t taxa, std::span<double> sums) {
  const std::size_t rows = state.size();
  for (std::size_t row = 0; row < rows; ++row) {
    const std::int32_t* quartet = ids.data() + 4 * row;
    const std::array<std::size_t, 4> place = {static_cast<std::size_t>(places[static_cast<std::size_t>(quartet[0])]),
                                              static_cast<std::size_t>(places[static_cast<std::size_t>(quartet[1])]),
                                              static_cast<std::size_t>(places[static_cast<std::size_t>(quartet[2])]),
                                              static_cast<std::size_t>(places[static_cast<std::size_t>(quartet[3])])};
    const std::size_t code = state[row];
    for (const SlotPair& pair : slot_pairs) {
      sums[place[pair.first] * taxa + place[pair.second]] += weights[pair.split * states + code];
    }
  }
}

}  // namespace torvane::stats
