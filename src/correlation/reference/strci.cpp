#include "correlation/reference/strci.hpp"

void strci_binomial_table(int32_t* T, int W, int R) {
  if (W <= 0) return;
  for (int n = 0; n < W; ++n) T[n] = n;
  for (int k = 1; k < R; ++k) {
    int32_t* row = T + static_cast<int64_t>(k) * W;
    const int32_t* prev = row - W;
    for (int n = 0; n < W; ++n)
      row[n] = n <= k ? 0 : static_cast<int32_t>(static_cast<int64_t>(n - k) * prev[n] / (k + 1));
  }
}

int32_t strci_binomial(int n, int k) {
  if (k < 0) return 0;
  if (n >= 0 && k > n) return 0;
  int64_t r = 1;
  for (int i = 0; i < k; ++i) r = r * (n - i) / (i + 1);
  return static_cast<int32_t>(r);
}
