#pragma once

// How render passes execute; neither switch changes a byte of the result.

namespace MetalTesting {

// Worker threads per render pass.
class ExecutorThreads
{
public:
    explicit ExecutorThreads(unsigned threads);
    ~ExecutorThreads();
    ExecutorThreads(const ExecutorThreads&) = delete;
    ExecutorThreads& operator=(const ExecutorThreads&) = delete;

private:
    unsigned fPrevious;
};

// The vector forms of the per-pixel arithmetic on or off.
class VectorPaths
{
public:
    explicit VectorPaths(bool enabled);
    ~VectorPaths();
    VectorPaths(const VectorPaths&) = delete;
    VectorPaths& operator=(const VectorPaths&) = delete;

private:
    bool fPrevious;
};

} // namespace MetalTesting
