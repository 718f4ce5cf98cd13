/*
 * The shared base: CoreFoundation, standard integer types, and CGFloat as double.
 */
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>

typedef double CGFloat;
