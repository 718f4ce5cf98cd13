#pragma once

// Failures on demand, each undone when its scope ends.

#include <string>

namespace MetalTesting {

// The n-th buffer or texture creation from now (1: the next) answers nil.
class FailNthCreation
{
public:
    explicit FailNthCreation(unsigned long n);
    ~FailNthCreation();
    FailNthCreation(const FailNthCreation&) = delete;
    FailNthCreation& operator=(const FailNthCreation&) = delete;
};

// Every render pipeline creation fails.
class FailPipelineCreation
{
public:
    FailPipelineCreation();
    ~FailPipelineCreation();
    FailPipelineCreation(const FailPipelineCreation&) = delete;
    FailPipelineCreation& operator=(const FailPipelineCreation&) = delete;
};

// The bundle has no default library.
class HiddenLibrary
{
public:
    explicit HiddenLibrary(std::string bundleIdentifier);
    ~HiddenLibrary();
    HiddenLibrary(const HiddenLibrary&) = delete;
    HiddenLibrary& operator=(const HiddenLibrary&) = delete;

private:
    std::string fBundleIdentifier;
};

// No library finds a function of this name.
class HiddenFunction
{
public:
    explicit HiddenFunction(std::string name);
    ~HiddenFunction();
    HiddenFunction(const HiddenFunction&) = delete;
    HiddenFunction& operator=(const HiddenFunction&) = delete;

private:
    std::string fName;
};

// The capture manager supports no destination, as on a system without GPU trace documents.
class NoTraceDocuments
{
public:
    NoTraceDocuments();
    ~NoTraceDocuments();
    NoTraceDocuments(const NoTraceDocuments&) = delete;
    NoTraceDocuments& operator=(const NoTraceDocuments&) = delete;
};

} // namespace MetalTesting
