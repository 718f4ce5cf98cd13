/*
 * Reads a whole file into a string and writes a string to a file, reporting failures as
 * Cocoa-domain CFErrors through an optional out-pointer. Reading gets the bytes first and decodes
 * them second, so an unreadable file and undecodable text get different codes. Writing accepts
 * only UTF-8, and either replaces the file atomically through the platform helper or truncates and
 * rewrites it in place.
 */
#include <Foundation/NSString.h>

#include <CFPlatform/FileReplacement.h>
#include <CFPlatform/String.h>

#include <fstream>
#include <iterator>

namespace NS {

namespace {

// Cocoa's codes for a file that cannot be read, text that cannot be decoded, and a failed write.
constexpr CFIndex kFileReadUnknownError = 256;
constexpr CFIndex kFileReadInapplicableStringEncodingError = 261;
constexpr CFIndex kFileWriteUnknownError = 512;
constexpr CFIndex kFileWriteInapplicableStringEncodingError = 517;

// Fills the error only when the caller passed one, and always returns false so a write can end in
// `|| fail(...)`.
bool fail(Error* error, CFIndex code)
{
    if (error) {
        *error = CFErrorCreate(nullptr, kCFErrorDomainCocoa, code, nullptr);
    }
    return false;
}

std::optional<std::string> readWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // The extra parentheses keep this a variable definition rather than a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Only bad() counts: reaching the end of the file sets eofbit, which is the normal way this
    // read ends.
    if (file.bad()) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

String stringWithContentsOfFile(String path, StringEncoding encoding, Error* error)
{
    std::optional<std::string> bytes = path ? readWholeFile(UTF8String(path)) : std::nullopt;
    if (!bytes) {
        fail(error, kFileReadUnknownError);
        return nullptr;
    }
    String text = createStringWithBytes(bytes->data(), bytes->size(), encoding);
    if (!text) {
        fail(error, kFileReadInapplicableStringEncodingError);
    }
    return text;
}

bool writeToFile(String string, String path, bool atomically, StringEncoding encoding, Error* error)
{
    std::optional<std::string> utf8 = string ? CFPlatform::utf8Of(string) : std::nullopt;
    // A null string or path, a string with no UTF-8 form, or any encoding other than UTF-8 all
    // give the encoding error, before any file is touched.
    if (encoding != UTF8StringEncoding || !utf8 || !path) {
        return fail(error, kFileWriteInapplicableStringEncodingError);
    }
    const std::string target = UTF8String(path);
    if (atomically) {
        std::string problem;
        return CFPlatform::replaceFileContent(target, *utf8, problem) || fail(error, kFileWriteUnknownError);
    }
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file.write(utf8->data(), static_cast<std::streamsize>(utf8->size()));
    file.close();
    return !file.fail() || fail(error, kFileWriteUnknownError);
}

} // namespace NS
