#pragma once

#include <CoreVideo/CVBase.h>
#include <CoreVideo/CVDisplayLink.h>
#include <CoreVideo/CVReturn.h>
