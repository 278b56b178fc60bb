// The sample application as a program of its own, on either host.
#include "host.h"
#include "sample_app.h"

int main(int argc, char** argv) { return host::main(argc, argv, "sample_app", SampleWinMain); }
