#pragma once

// How render passes execute: worker threads per pass and the vector forms of the pixel arithmetic
// (MetalTesting switches both; neither changes a byte of the result).

namespace MetalPlatform::ExecutionSettings {

unsigned workerThreads();
void setWorkerThreads(unsigned threads);
bool vectorPaths();
void setVectorPaths(bool enabled);

} // namespace MetalPlatform::ExecutionSettings
