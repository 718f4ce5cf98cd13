/*
 * Reads an SVG file into a document and returns a new image that takes the document over, sized as
 * the document reports; a file that can't be read gives nullptr.
 */
#include <AppKitTesting/Images.h>

#include "SvgDocument.h"

namespace AppKitTesting {

namespace {

class SvgFileImage : public NS::Image
{
public:
    SvgFileImage(std::unique_ptr<AppKitPlatform::SvgDocument> svg, NS::Size size)
        : Image(nullptr, std::move(svg), size)
    {}
};

} // namespace

NS::Image* svgImageAtPath(const std::string& path)
{
    std::unique_ptr<AppKitPlatform::SvgDocument> svg = AppKitPlatform::SvgDocument::read(path);
    if (!svg) {
        return nullptr;
    }
    const NS::Size size = svg->size();
    return new SvgFileImage(std::move(svg), size);
}

} // namespace AppKitTesting
