// pi = 16 atan(1/5) - 4 atan(1/239) (Machin), summed in binary fixed point
// with guard words below the last word asked for. Every division truncates,
// so the sum is low by at most a few units per term of the last guard word;
// four guard words leave the words asked for exact.
#include "tools/blowfish_tables/pi_hex_digits.h"

namespace {

constexpr size_t kGuardWords = 4;

// A fixed-point number: word 0 the integer part, words 1.. the fraction.
using Fixed = std::vector<uint32_t>;

// x /= d in place; true when x is then zero.
bool DivideInPlace(Fixed& x, uint32_t d) {
  uint64_t remainder = 0;
  bool zero = true;
  for (uint32_t& w : x) {
    const uint64_t cur = (remainder << 32) | w;
    w = static_cast<uint32_t>(cur / d);
    remainder = cur % d;
    zero = zero && w == 0;
  }
  return zero;
}

Fixed Quotient(const Fixed& x, uint32_t d) {
  Fixed q = x;
  DivideInPlace(q, d);
  return q;
}

void Add(Fixed& x, const Fixed& y) {
  uint64_t carry = 0;
  for (size_t i = x.size(); i-- > 0;) {
    const uint64_t sum = uint64_t{x[i]} + y[i] + carry;
    x[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
}

void Subtract(Fixed& x, const Fixed& y) {
  int64_t borrow = 0;
  for (size_t i = x.size(); i-- > 0;) {
    int64_t diff = int64_t{x[i]} - y[i] - borrow;
    borrow = diff < 0 ? 1 : 0;
    if (diff < 0) diff += int64_t{1} << 32;
    x[i] = static_cast<uint32_t>(diff);
  }
}

void MultiplySmall(Fixed& x, uint32_t m) {
  uint64_t carry = 0;
  for (size_t i = x.size(); i-- > 0;) {
    const uint64_t product = uint64_t{x[i]} * m + carry;
    x[i] = static_cast<uint32_t>(product);
    carry = product >> 32;
  }
}

// atan(1 / x) = sum over k of (-1)^k / ((2k + 1) x^(2k + 1)).
Fixed ArctanInverse(uint32_t x, size_t words) {
  Fixed power(words, 0);
  power[0] = 1;
  DivideInPlace(power, x);  // 1 / x
  Fixed sum = power;
  const uint32_t square = x * x;
  for (uint32_t k = 1;; ++k) {
    if (DivideInPlace(power, square)) break;
    const Fixed term = Quotient(power, 2 * k + 1);
    if (k % 2 == 1) {
      Subtract(sum, term);
    } else {
      Add(sum, term);
    }
  }
  return sum;
}

}  // namespace

std::vector<uint32_t> PiFractionWords(size_t count) {
  const size_t words = 1 + count + kGuardWords;
  Fixed pi = ArctanInverse(5, words);
  MultiplySmall(pi, 16);
  Fixed second = ArctanInverse(239, words);
  MultiplySmall(second, 4);
  Subtract(pi, second);
  return std::vector<uint32_t>(pi.begin() + 1, pi.begin() + 1 + static_cast<std::ptrdiff_t>(count));
}
