// Bit order within bytes: TIFF's fill order 2 keeps each byte's first pixel
// or code bit in its lowest bit. The fax coders work most significant bit
// first and turn the bytes round on the way in or out.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velmrn {

// Reverses the bits of each of the n bytes at p, eight bytes at a time.
void reverse_bits(uint8_t* p, size_t n);

}  // namespace velmrn
