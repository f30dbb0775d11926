// The Park-Miller minimal-standard random generator (multiplier 16807, modulus 2^31 - 1, in
// Schrage's form, with the state XOR-masked between calls) and the random permutation built on
// it. The state is a plain int owned by the caller, so sequences are reproducible and
// independent of the runtime's rand().
#pragma once

namespace gridbrick {

// Advances seed in place; returns a value in 0 .. 32767.
[[nodiscard]] int park_miller_next(int& seed);
// perm = a random permutation of 0 .. count - 1 drawn from seed.
void random_permutation(int count, int* perm, int& seed);

class park_miller {
 public:
  explicit park_miller(int seed = 1) : state(seed) {}
  [[nodiscard]] int next() { return park_miller_next(state); }
  void permutation(int count, int* perm) { random_permutation(count, perm, state); }
  int state;
};

}  // namespace gridbrick
