// The sparse-matrix library allocates its matrix arrays with new[]; the
// refinement tests replace new[] so that it can be made to fail on the n-th
// call from now on.
#pragma once

// n > 0: the n-th new[] from now on throws std::bad_alloc; 0: none fails.
void FailNthArrayNew(long n);
