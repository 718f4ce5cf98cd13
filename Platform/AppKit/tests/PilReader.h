#pragma once

// Reading the files the model writes with python3-pil, an independent reader.

#include <string>

namespace PilReader {

// A path in the test's temporary folder that no other test process uses at the same time.
std::string temporaryPath(const std::string& name);

// What python3 prints running `script` with the image `im` opened from `file`; empty when python
// fails.
std::string run(const std::string& script, const std::string& file);

} // namespace PilReader
