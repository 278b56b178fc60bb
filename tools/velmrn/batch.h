// Several inputs converted into one folder by worker processes.
#pragma once
#include <string>
#include <vector>

#include "options.h"

// The output of every input in cmd.out_dir: the inputs' folders below their
// common folder are kept (or dropped with --flat). False with the message in
// *error when two inputs would be written to one output.
bool plan_outputs(const ConvertCommand& cmd, std::vector<std::string>* outputs, std::string* error);

// Converts every input into its planned output with cmd.jobs workers; prints
// the failures at the end. The exit status: 0, 1 (a file failed) or 128 +
// the signal that interrupted the batch.
int convert_batch(const ConvertCommand& cmd, const std::vector<std::string>& outputs);
