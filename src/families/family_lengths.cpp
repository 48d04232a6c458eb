#include "families/family_lengths.hpp"

#include <array>
#include <cmath>
#include <vector>

namespace torvane::families {
namespace {

// The colours p, q, r, s of topology pq|rs as a, b, c, d (0..3): ab|cd,
// ac|bd, ad|bc.
constexpr std::array<std::array<int, 4>, 3> roles = {{{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}}};

// Running sums below a node for one topology pq|rs. Lower-case names count
// leaves: pq the pairs of a p and a q leaf that meet below, pq_r the triples
// whose p and q meet before r joins, pq_rs the quartets. Upper case marks
// a length summed over the same sets: Pq the length from p up to where it
// meets q, Pq_r the same over the triples pq_r, P_rs the length from p up
// to where it meets the pair rs, Pq_rs the length from q... (each named by
// the leaf whose path is measured, then the set). X marks the path from
// where a pair meets up to the top of this node's edge: pqX over the pairs,
// pqXr the path between where p, q meet and where r joins, over pq_r.
struct Sums {
  double pq = 0, rs = 0;
  double pq_r = 0, pq_s = 0, p_rs = 0, q_rs = 0;
  double Pq = 0, Qp = 0, Rs = 0, Sr = 0;
  double pqX = 0, rsX = 0;
  double Pq_r = 0, Pq_s = 0, P_rs = 0;
  double Qp_r = 0, Qp_s = 0, Q_rs = 0;
  double Rs_p = 0, Rs_q = 0, R_pq = 0;
  double Sr_p = 0, Sr_q = 0, S_pq = 0;
  double pqXr = 0, pqXs = 0, pXrs = 0, qXrs = 0;
  // The length from the leaf of the first letter to the quartet's internal
  // path, over the triples of the other three that meet below: Pq_rs is p's
  // path over q_rs.
  double Pq_rs = 0, Qp_rs = 0, Rs_pq = 0, Sr_pq = 0;
};

struct NodeState {
  std::array<double, 4> copies{};  // leaves of each colour (a duplication: the mean of its children's)
  std::array<double, 4> paths{};   // their lengths up to the top of this node's edge
  std::array<Sums, 3> sums{};
};

// What a node adds: the quartets it joins, their internal lengths and the
// lengths from each colour's leaf.
struct Made {
  double quartets = 0, internal = 0;
  std::array<double, 4> terminal{};
};

// Fewer than this many copies of a colour below a node count as none.
constexpr double no_copies = 1e-8;

double whole(double copies) { return std::trunc(copies); }

void join(int topology, const NodeState& u, const NodeState& v, bool duplication, double edge, Sums& w, Made& made) {
  const auto [p, q, r, s] = roles[static_cast<std::size_t>(topology)];
  const Sums& U = u.sums[static_cast<std::size_t>(topology)];
  const Sums& V = v.sums[static_cast<std::size_t>(topology)];
  // The pairs, triples and quartets count whole copies: a child's mean copies
  // are cut to whole numbers (a duplication's half copy counts as none).
  const double up = whole(u.copies[p]), uq = whole(u.copies[q]), ur = whole(u.copies[r]), us = whole(u.copies[s]);
  const double vp = whole(v.copies[p]), vq = whole(v.copies[q]), vr = whole(v.copies[r]), vs = whole(v.copies[s]);
  const double uP = u.paths[p], uQ = u.paths[q], uR = u.paths[r], uS = u.paths[s];
  const double vP = v.paths[p], vQ = v.paths[q], vR = v.paths[r], vS = v.paths[s];
  made = Made{};
  if (!duplication) {
    w.pq = U.pq + V.pq + up * vq + vp * uq;
    w.rs = U.rs + V.rs + ur * vs + vr * us;
    w.pq_r = U.pq_r + V.pq_r + ur * V.pq + U.pq * vr;
    w.pq_s = U.pq_s + V.pq_s + us * V.pq + U.pq * vs;
    w.p_rs = U.p_rs + V.p_rs + up * V.rs + U.rs * vp;
    w.q_rs = U.q_rs + V.q_rs + uq * V.rs + U.rs * vq;
    const double quartets = U.pq * V.rs + V.pq * U.rs + U.pq_r * vs + V.pq_r * us + U.pq_s * vr + V.pq_s * ur +
                            U.p_rs * vq + V.p_rs * uq + U.q_rs * vp + V.q_rs * up;
    w.Pq = U.Pq + V.Pq + uP * vq + vP * uq;
    w.Qp = U.Qp + V.Qp + uQ * vp + vQ * up;
    w.Rs = U.Rs + V.Rs + uR * vs + vR * us;
    w.Sr = U.Sr + V.Sr + uS * vr + vS * ur;
    w.pqX = U.pqX + V.pqX + w.pq * edge;
    w.rsX = U.rsX + V.rsX + w.rs * edge;
    w.Pq_r = U.Pq_r + V.Pq_r + U.Pq * vr + V.Pq * ur;
    w.Pq_s = U.Pq_s + V.Pq_s + U.Pq * vs + V.Pq * us;
    w.Qp_r = U.Qp_r + V.Qp_r + U.Qp * vr + V.Qp * ur;
    w.Qp_s = U.Qp_s + V.Qp_s + U.Qp * vs + V.Qp * us;
    w.Rs_p = U.Rs_p + V.Rs_p + U.Rs * vp + V.Rs * up;
    w.Rs_q = U.Rs_q + V.Rs_q + U.Rs * vq + V.Rs * uq;
    w.Sr_p = U.Sr_p + V.Sr_p + U.Sr * vp + V.Sr * up;
    w.Sr_q = U.Sr_q + V.Sr_q + U.Sr * vq + V.Sr * uq;
    w.P_rs = U.P_rs + V.P_rs + uP * V.rs + vP * U.rs;
    w.Q_rs = U.Q_rs + V.Q_rs + uQ * V.rs + vQ * U.rs;
    w.R_pq = U.R_pq + V.R_pq + uR * V.pq + vR * U.pq;
    w.S_pq = U.S_pq + V.S_pq + uS * V.pq + vS * U.pq;
    w.pqXr = U.pqXr + V.pqXr + U.pqX * vr + V.pqX * ur;
    w.pqXs = U.pqXs + V.pqXs + U.pqX * vs + V.pqX * us;
    w.pXrs = U.pXrs + V.pXrs + U.rsX * vp + V.rsX * up;
    w.qXrs = U.qXrs + V.qXrs + U.rsX * vq + V.rsX * uq;
    w.Pq_rs = U.Pq_rs + V.Pq_rs + w.q_rs * edge;
    w.Qp_rs = U.Qp_rs + V.Qp_rs + w.p_rs * edge;
    w.Rs_pq = U.Rs_pq + V.Rs_pq + w.pq_s * edge;
    w.Sr_pq = U.Sr_pq + V.Sr_pq + w.pq_r * edge;
    made.quartets = quartets;
    made.terminal[static_cast<std::size_t>(p)] = U.Pq_r * vs + V.Pq_r * us + U.Pq_s * vr + V.Pq_s * ur + U.P_rs * vq +
                                                 V.P_rs * uq + uP * V.q_rs + vP * U.q_rs + up * V.Pq_rs + vp * U.Pq_rs +
                                                 U.Pq * V.rs + V.Pq * U.rs;
    made.terminal[static_cast<std::size_t>(q)] = U.Qp_r * vs + V.Qp_r * us + U.Qp_s * vr + V.Qp_s * ur + U.Q_rs * vp +
                                                 V.Q_rs * up + uQ * V.p_rs + vQ * U.p_rs + uq * V.Qp_rs + vq * U.Qp_rs +
                                                 U.Qp * V.rs + V.Qp * U.rs;
    made.terminal[static_cast<std::size_t>(r)] = U.Rs_p * vq + V.Rs_p * uq + U.Rs_q * vp + V.Rs_q * up + U.R_pq * vs +
                                                 V.R_pq * us + uR * V.pq_s + vR * U.pq_s + ur * V.Rs_pq + vr * U.Rs_pq +
                                                 U.Rs * V.pq + V.Rs * U.pq;
    made.terminal[static_cast<std::size_t>(s)] = U.Sr_p * vq + V.Sr_p * uq + U.Sr_q * vp + V.Sr_q * up + U.S_pq * vr +
                                                 V.S_pq * ur + uS * V.pq_r + vS * U.pq_r + us * V.Sr_pq + vs * U.Sr_pq +
                                                 U.Sr * V.pq + V.Sr * U.pq;
    made.internal = U.pqXr * vs + V.pqXr * us + U.pqXs * vr + V.pqXs * ur + U.pXrs * vq + V.pXrs * uq + up * V.qXrs +
                    vp * U.qXrs + U.pqX * V.rs + U.pq * V.rsX + V.pqX * U.rs + V.pq * U.rsX;
  } else {
    const auto mean = [](double a, double b) { return (a + b) / 2; };
    w.pq = mean(U.pq, V.pq);
    w.rs = mean(U.rs, V.rs);
    w.pq_r = mean(U.pq_r, V.pq_r);
    w.pq_s = mean(U.pq_s, V.pq_s);
    w.p_rs = mean(U.p_rs, V.p_rs);
    w.q_rs = mean(U.q_rs, V.q_rs);
    w.Pq = mean(U.Pq, V.Pq);
    w.Qp = mean(U.Qp, V.Qp);
    w.Rs = mean(U.Rs, V.Rs);
    w.Sr = mean(U.Sr, V.Sr);
    w.pqX = mean(U.pqX, V.pqX) + w.pq * edge;
    w.rsX = mean(U.rsX, V.rsX) + w.rs * edge;
    w.Pq_r = mean(U.Pq_r, V.Pq_r);
    w.Pq_s = mean(U.Pq_s, V.Pq_s);
    w.Qp_r = mean(U.Qp_r, V.Qp_r);
    w.Qp_s = mean(U.Qp_s, V.Qp_s);
    w.Rs_p = mean(U.Rs_p, V.Rs_p);
    w.Rs_q = mean(U.Rs_q, V.Rs_q);
    w.Sr_p = mean(U.Sr_p, V.Sr_p);
    w.Sr_q = mean(U.Sr_q, V.Sr_q);
    w.P_rs = mean(U.P_rs, V.P_rs);
    w.Q_rs = mean(U.Q_rs, V.Q_rs);
    w.R_pq = mean(U.R_pq, V.R_pq);
    w.S_pq = mean(U.S_pq, V.S_pq);
    w.pqXr = mean(U.pqXr, V.pqXr);
    w.pqXs = mean(U.pqXs, V.pqXs);
    w.pXrs = mean(U.pXrs, V.pXrs);
    w.qXrs = mean(U.qXrs, V.qXrs);
    w.Pq_rs = mean(U.Pq_rs, V.Pq_rs) + w.q_rs * edge;
    w.Qp_rs = mean(U.Qp_rs, V.Qp_rs) + w.p_rs * edge;
    w.Rs_pq = mean(U.Rs_pq, V.Rs_pq) + w.pq_s * edge;
    w.Sr_pq = mean(U.Sr_pq, V.Sr_pq) + w.pq_r * edge;
  }
  // A colour (nearly) absent below the node leaves no pair, triple or
  // quartet that needs it.
  const bool no_p = up + vp < no_copies, no_q = uq + vq < no_copies;
  const bool no_r = ur + vr < no_copies, no_s = us + vs < no_copies;
  if (no_p || no_q) w.Pq = w.Qp = w.pqX = w.pq = 0;
  if (no_r || no_s) w.Rs = w.Sr = w.rsX = w.rs = 0;
  if (no_p || no_q || no_r) w.Sr_pq = w.Qp_r = w.Pq_r = w.pqXr = w.R_pq = w.pq_r = 0;
  if (no_p || no_q || no_s) w.Rs_pq = w.Qp_s = w.Pq_s = w.pqXs = w.S_pq = w.pq_s = 0;
  if (no_p || no_r || no_s) w.Qp_rs = w.Sr_p = w.Rs_p = w.pXrs = w.P_rs = w.p_rs = 0;
  if (no_q || no_r || no_s) w.Pq_rs = w.Sr_q = w.Rs_q = w.qXrs = w.Q_rs = w.q_rs = 0;
  if (no_p || no_q || no_r || no_s) made = Made{};
}

}  // namespace

void add_quartet_length_sums(const MeasuredFamily& family, std::span<const std::int8_t> colours, std::size_t species,
                             std::span<double> sums) {
  const std::size_t nodes = family.left.size();
  const std::size_t colourings = species == 0 ? 0 : colours.size() / species;
  std::vector<NodeState> state(nodes);
  for (std::size_t k = 0; k < colourings; ++k) {
    const std::int8_t* colour = colours.data() + k * species;
    std::array<std::array<double, 6>, 3> total{};
    for (std::size_t node = 0; node < nodes; ++node) {
      NodeState& w = state[node];
      const double edge = family.length[node];
      const std::int32_t a = family.left[node];
      if (a < 0) {
        w = NodeState{};
        const int c = colour[family.leaf_species[node]];
        if (c >= 0) {
          w.copies[static_cast<std::size_t>(c)] = 1.0;
          w.paths[static_cast<std::size_t>(c)] = edge;
        }
        continue;
      }
      const NodeState& u = state[static_cast<std::size_t>(a)];
      const NodeState& v = state[static_cast<std::size_t>(family.right[node])];
      const bool duplication = family.duplication[node] != 0;
      for (std::size_t c = 0; c < 4; ++c) {
        w.copies[c] = duplication ? (u.copies[c] + v.copies[c]) / 2 : u.copies[c] + v.copies[c];
        w.paths[c] = (duplication ? (u.paths[c] + v.paths[c]) / 2 : u.paths[c] + v.paths[c]) + w.copies[c] * edge;
      }
      for (int topology = 0; topology < 3; ++topology) {
        Made made;
        join(topology, u, v, duplication, edge, w.sums[static_cast<std::size_t>(topology)], made);
        auto& into = total[static_cast<std::size_t>(topology)];
        into[0] += made.quartets;
        into[1] += made.internal;
        for (std::size_t c = 0; c < 4; ++c) into[2 + c] += made.terminal[c];
      }
    }
    for (std::size_t topology = 0; topology < 3; ++topology) {
      for (std::size_t at = 0; at < 6; ++at) sums[18 * k + 6 * topology + at] += total[topology][at];
    }
  }
}

}  // namespace torvane::families
