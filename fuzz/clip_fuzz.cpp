// libFuzzer entry: see harnesses.h for what is done with each input.
#include "harnesses.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::set_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::clip_one(data, size);
    return 0;
}
