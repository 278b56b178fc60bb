// --quality: the 1..100 scale of other JPEG tools, on the library's factor.
#pragma once

// The library's compression factor (0..100, larger: smaller files) whose
// quantisation tables come nearest to those other tools use at `quality`
// (1..100, larger: better pictures).
int compression_for_quality(int quality);
