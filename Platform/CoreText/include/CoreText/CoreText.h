#pragma once

#include <CoreText/CTFont.h>
#include <CoreText/CTFontDescriptor.h>
#include <CoreText/CTLine.h>
#include <CoreText/CTParagraphStyle.h>
#include <CoreText/CTStringAttributes.h>
#include <CoreText/CTTypesetter.h>
