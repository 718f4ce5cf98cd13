#pragma once

#include <CoreGraphics/CGBase.h>

typedef const struct __CTParagraphStyle* CTParagraphStyleRef;

typedef uint8_t CTTextAlignment;
enum
{
    kCTTextAlignmentLeft = 0,
    kCTTextAlignmentRight = 1,
    kCTTextAlignmentCenter = 2,
    kCTTextAlignmentJustified = 3,
    kCTTextAlignmentNatural = 4,
};

typedef uint8_t CTLineBreakMode;
enum
{
    kCTLineBreakByWordWrapping = 0,
    kCTLineBreakByCharWrapping = 1,
    kCTLineBreakByClipping = 2,
    kCTLineBreakByTruncatingHead = 3,
    kCTLineBreakByTruncatingTail = 4,
    kCTLineBreakByTruncatingMiddle = 5,
};

typedef uint32_t CTParagraphStyleSpecifier;
enum
{
    // A CTTextAlignment.
    kCTParagraphStyleSpecifierAlignment = 0,
    // A CTLineBreakMode.
    kCTParagraphStyleSpecifierLineBreakMode = 6,
    // A CGFloat.
    kCTParagraphStyleSpecifierLineSpacing = 10,
};

typedef struct CTParagraphStyleSetting
{
    CTParagraphStyleSpecifier spec;
    size_t valueSize;
    const void* value;
} CTParagraphStyleSetting;

// A style with the given settings; settings of another specifier or a wrong value size are ignored.
CF_EXPORT CTParagraphStyleRef CTParagraphStyleCreate(const CTParagraphStyleSetting* settings,
                                                     size_t settingCount);
