// Bringing a picture to a depth its save type takes.
#pragma once
#include <cstdint>
#include <string>

struct DepthRequest {
    int depth = 0;        // --depth: 1, 4, 8 or 24; 0 for the save type's nearest
    bool strict = false;  // refuse instead of converting on one's own
};

// Converts *image (the handle may change) to the depth asked for, or, when
// none was asked for and the save type cannot take the picture's depth, to
// the nearest depth it takes, with a note in *note. 0 or a library error
// code with the reason in *why.
int16_t fit_depth(int16_t* image, uint32_t type_depths, const std::string& type_name, const DepthRequest& request,
                  std::string* note, std::string* why);
