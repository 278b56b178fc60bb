// The script's `clipboard` command.
#pragma once
#include <string>

namespace host {

// `clipboard put|putdib|save FILE`, `clipboard hold|release|clear`: false
// with a reason.
bool clipboard_command(const std::string& what, const std::string& file, std::string* reason);

}  // namespace host
