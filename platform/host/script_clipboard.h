// The script's `clipboard` command.
#pragma once
#include <string>
#include <vector>

namespace host {

// `clipboard put|putdib|save FILE`, `clipboard files FILE...` (files copied
// in a file manager, CF_HDROP), `clipboard hold|release|clear`: false with a
// reason.
bool clipboard_command(const std::string& what, const std::vector<std::string>& files, std::string* reason);

}  // namespace host
