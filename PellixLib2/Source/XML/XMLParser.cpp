/*
 * Wraps a libxml2 text reader into a pull parser that walks elements one level at a time. The
 * reader pulls bytes from a std::istream through ReadFromStream, reports problems through
 * ParserErrors into RecordError, and Check turns any recorded error or a -1 result into a failure.
 * DownToChild and UpToParent move between levels and keep fState, fDepth and fEmpty in step, while
 * fPushedBack lets a node read by one call be consumed by the next. ReadText joins the text up to
 * the element's end, and processing instructions met on the way can be queued for
 * GetProcessingInstruction.
 */
#include "XMLParser.h"

#include "XMLEntityLoader.h"
#include "XMLFailure.h"

#include <libxml/tree.h>
#include <libxml/xmlreader.h>

namespace Pellix {

namespace {

// Passed with the line to FailStringError when a reader call fails.
constexpr const char* kSourceFile = "PellixLib2/Source/XML/XMLParser";

constexpr int kElement = XML_READER_TYPE_ELEMENT;
constexpr int kText = XML_READER_TYPE_TEXT;
constexpr int kCData = XML_READER_TYPE_CDATA;
constexpr int kProcessingInstruction = XML_READER_TYPE_PROCESSING_INSTRUCTION;
constexpr int kEndElement = XML_READER_TYPE_END_ELEMENT;

// Text exactly equal to this marker is read back as one space.
const UString kSpaceEncoding("XML_SPACE_ENCODE", UString::k8Bit);

constexpr AttributeMap_POD<bool> kBoolEntries[] = {{"true", true}, {"false", false}};

// Returns the count really read, so 0 at the end of the stream tells the reader the input is over.
int ReadFromStream(void* context, char* buffer, int length)
{
    auto* in = static_cast<std::istream*>(context);
    in->read(buffer, length);
    return static_cast<int>(in->gcount());
}

int Options(Parser::Validate validate)
{
    // Entity substitution and no network access hold in every mode; DTD validation is added unless
    // kNoValidation.
    int options = XML_PARSE_NOENT | XML_PARSE_NONET;
    if (validate != Parser::kNoValidation) {
        options |= XML_PARSE_DTDVALID;
    }
    return options;
}

UString FromUTF8(const xmlChar* text)
{
    // A null libxml string becomes an empty UString.
    return text ? UString(reinterpret_cast<const char*>(text), UString::kUTF8) : UString();
}

const xmlChar* AsXmlChars(const std::string& text)
{
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

struct XmlFree
{
    void operator()(xmlChar* text) const { xmlFree(text); }
};

// The characters a name may start with, as the reader accepts them (the XML 1.0 fifth edition's):
// the writer must take every name the reader gave.
bool IsNameStartChar(int c)
{
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(int c)
{
    return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

} // namespace

const AttributeMap<bool> kBoolAttribute(kBoolEntries);

// Bridges the reader's error callback to the parser that owns the reader.
class ParserErrors
{
public:
    static void Handle(void* arg, const char*, xmlParserSeverities severity, xmlTextReaderLocatorPtr locator)
    {
        // Only the severity and the line reach the parser; the message is dropped.
        static_cast<Parser*>(arg)->RecordError(severity, xmlTextReaderLocatorLineNumber(locator));
    }
};

Name::Name(const char* local) : Name(local, nullptr) {}

// Null parts become empty strings, and ReadAttribute treats an empty namespace as none.
Name::Name(const char* local, const char* namespaceURI)
    : fNamespaceURI(namespaceURI ? namespaceURI : ""), fLocalName(local ? local : "")
{}

Name::Name(const UString& local, const UString& namespaceURI)
    : fNamespaceURI(namespaceURI.utf8_str()), fLocalName(local.utf8_str())
{}

bool Name::Valid() const
{
    const xmlChar* next = AsXmlChars(fLocalName);
    int left = static_cast<int>(fLocalName.size());
    if (left == 0) {
        return false;
    }
    for (bool first = true; left > 0; first = false) {
        int length = left;
        // xmlGetUTF8Char decodes one character and sets length to the bytes it used; a negative
        // result means malformed UTF-8. "a1" passes, while "1a" fails on its first character.
        int c = xmlGetUTF8Char(next, &length);
        if (c < 0 || !(first ? IsNameStartChar(c) : IsNameChar(c))) {
            return false;
        }
        next += length;
        left -= length;
    }
    return true;
}

bool FindAttributeInList(const std::vector<AttributePair>& list, const UString& name, UString& value)
{
    for (const AttributePair& pair : list) {
        // The first pair with that name wins.
        if (pair.fName == name) {
            value = pair.fValue;
            return true;
        }
    }
    return false;
}

void AddAttributeToList(std::vector<AttributePair>& list, const AttributePair& pair)
{
    for (AttributePair& existing : list) {
        // A name already present gets the new value in place, so the list keeps one pair per name.
        if (existing.fName == pair.fName) {
            existing.fValue = pair.fValue;
            return;
        }
    }
    list.push_back(pair);
}

const char* ErrType()
{
    return "Pellix";
}

Parser::Parser(std::istream& in, Validate validate) : fStream(in)
{
    // The entity loader is installed before the reader exists, so it is in place for the first
    // read.
    InstallEntityLoader();
    fReader = xmlReaderForIO(ReadFromStream, nullptr, &fStream, nullptr, nullptr, Options(validate));
    if (!fReader) {
        FailStringError(ErrType(), kSourceFile, __LINE__);
    }
    // The parser itself is the handler's context, so it must stay at this address while the reader
    // lives.
    xmlTextReaderSetErrorHandler(fReader, ParserErrors::Handle, this);
}

Parser::~Parser()
{
    xmlFreeTextReader(fReader);
}

void Parser::Init(const char* url, Validate validate)
{
    // State is cleared and instruction collection turned off before the reader is reused on the
    // same stream.
    Reset(false);
    Check(xmlReaderNewIO(fReader, ReadFromStream, nullptr, &fStream, url, nullptr, Options(validate)));
    xmlTextReaderSetErrorHandler(fReader, ParserErrors::Handle, this);
}

void Parser::Reset(bool collect)
{
    fState = kOutside;
    fDepth = 0;
    fEmpty = false;
    fPushedBack = false;
    // -1 means no error recorded; Check fails on any other level.
    fErrorLevel = -1;
    fErrorLine = 0;
    fCollect = collect;
}

void Parser::SetFilter(std::unique_ptr<Filter> filter)
{
    fFilter = std::move(filter);
}

void Parser::RecordError(int severity, int line)
{
    // Error maps to 2, warning 3, validity warning 4, validity error 5; a later report overwrites
    // an earlier one along with its line.
    switch (severity) {
    case XML_PARSER_SEVERITY_VALIDITY_WARNING:
        fErrorLevel = 4;
        break;
    case XML_PARSER_SEVERITY_VALIDITY_ERROR:
        fErrorLevel = 5;
        break;
    case XML_PARSER_SEVERITY_WARNING:
        fErrorLevel = 3;
        break;
    case XML_PARSER_SEVERITY_ERROR:
        fErrorLevel = 2;
        break;
    default:
        // An unknown severity records nothing before any error, and after one only updates the
        // line.
        if (fErrorLevel == -1) {
            return;
        }
        break;
    }
    fErrorLine = static_cast<uint32_t>(line);
}

int Parser::Check(int result) const
{
    // A recorded error fails the next checked call, even one whose own result is fine.
    if (fErrorLevel != -1 || result == -1) {
        FailStringError(ErrType(), kSourceFile, __LINE__);
    }
    return result;
}

int Parser::DoThrow(int result, const char*, int, const char*, const char*)
{
    return Check(result);
}

bool Parser::Advance(bool textMode, int& nodeType)
{
    for (;;) {
        // A pushed-back node is reused without reading; otherwise a read returning 0 means the
        // document has ended.
        if (!fPushedBack && Check(xmlTextReaderRead(fReader)) == 0) {
            return false;
        }
        fPushedBack = false;
        nodeType = Check(xmlTextReaderNodeType(fReader));
        // Processing instructions are skipped in element mode, queued first when collecting; in
        // text mode they are returned so ReadText can end a text run on them.
        if (nodeType != kProcessingInstruction) {
            return true;
        }
        if (fCollect) {
            fInstructions.emplace_back(FromUTF8(xmlTextReaderConstName(fReader)),
                                       FromUTF8(xmlTextReaderConstValue(fReader)));
        }
        if (textMode) {
            return true;
        }
    }
}

bool Parser::DoDownToChild()
{
    // An empty element, or one already at its end, has no children; the state stays kEnded, so
    // repeated calls keep returning false.
    if (fEmpty || fState == kEnded) {
        fState = kEnded;
        return false;
    }
    int nodeType = 0;
    while (Advance(false, nodeType)) {
        switch (nodeType) {
        case kText:
        case kCData:
            fState = kInContent;
            // The text node stays pushed back, so a following ReadText consumes it.
            fPushedBack = true;
            return false;
        case kEndElement:
            fState = kEnded;
            return false;
        case kElement:
            fState = kEntered;
            // Recorded so UpToParent knows a self-closing element has no end tag to search for.
            fEmpty = Check(xmlTextReaderIsEmptyElement(fReader)) == 1;
            ++fDepth;
            return true;
        default:
            break;
        }
    }
    return false;
}

bool Parser::DownToChild()
{
    while (DoDownToChild()) {
        // A filtered element is skipped whole by UpToParent and the search goes on with the next
        // sibling.
        if (!fFilter || !fFilter->SkipCurrentElement()) {
            return true;
        }
        UpToParent();
    }
    return false;
}

bool Parser::DownToChild(const Name& name)
{
    // Children that don't match are skipped whole, so the parser stops on the first matching
    // sibling or ends at the parent's end.
    while (DownToChild()) {
        if (CurrentElement() == name) {
            return true;
        }
        UpToParent();
    }
    return false;
}

bool Parser::DownToChildNounexp(const Name& name)
{
    return DownToChild(name);
}

bool Parser::DownToReqChild(const Name& name)
{
    return DownToChild(name);
}

bool Parser::DownToReqChildNounexp(const Name& name)
{
    return DownToChild(name);
}

bool Parser::DownToReqChildren(const Name& name, bool& found)
{
    // found is set only when a child matches and is left as it was otherwise.
    if (!DownToChild(name)) {
        return false;
    }
    found = true;
    return true;
}

bool Parser::DownToReqChildrenNounexp(const Name& name, bool& found)
{
    return DownToReqChildren(name, found);
}

void Parser::Nounexp()
{
    // Enters the next child, if any, and leaves it at once, skipping it.
    if (DownToChild()) {
        UpToParent();
    }
}

void Parser::UpToParent()
{
    // Counts nested elements that are not self-closing until the matching end tag: entered at <a>
    // in <a><b/><c></c></a>, <b/> adds nothing, <c> takes nesting to 2, </c> to 1, and </a> ends
    // the loop.
    if (!fEmpty && fState != kEnded) {
        int nesting = 1;
        int nodeType = 0;
        for (;;) {
            if (!Advance(false, nodeType)) {
                return;
            }
            if (nodeType == kElement && Check(xmlTextReaderIsEmptyElement(fReader)) != 1) {
                ++nesting;
            } else if (nodeType == kEndElement && nesting-- == 1) {
                break;
            }
        }
    }
    fEmpty = false;
    // Leaving a top-level element (depth 1 before the decrement) gives kOutside; deeper, the
    // parser is back inside its parent's content.
    fState = fDepth < 2 ? kOutside : kInContent;
    --fDepth;
}

Name Parser::CurrentElement() const
{
    const xmlChar* local = xmlTextReaderConstLocalName(fReader);
    const xmlChar* namespaceURI = xmlTextReaderConstNamespaceUri(fReader);
    // The reader's strings are copied into the Name at once, so it stays valid after the reader
    // moves on.
    return Name(reinterpret_cast<const char*>(local), reinterpret_cast<const char*>(namespaceURI));
}

bool Parser::ReadAttribute(const Name& name, UString& value)
{
    const std::string& namespaceURI = name.GetNamespaceURI();
    // An empty namespace asks for the attribute without one; the unique_ptr frees libxml's copy
    // with xmlFree.
    std::unique_ptr<xmlChar, XmlFree> text(xmlTextReaderGetAttributeNs(
        fReader, AsXmlChars(name.GetLocalName()), namespaceURI.empty() ? nullptr : AsXmlChars(namespaceURI)));
    if (!text) {
        return false;
    }
    value = FromUTF8(text.get());
    return true;
}

bool Parser::ReadReqAttribute(const Name& name, UString& value)
{
    return ReadAttribute(name, value);
}

bool Parser::ReadAllAttributes(std::vector<AttributePair>& list)
{
    int count = Check(xmlTextReaderAttributeCount(fReader));
    // The list is sized to the count and filled by index, so each attribute keeps its position in
    // the element.
    list.resize(static_cast<std::size_t>(count));
    bool read = false;
    for (int index = 0; index < count; ++index) {
        if (Check(xmlTextReaderMoveToAttributeNo(fReader, index)) != 1) {
            continue;
        }
        const xmlChar* name = xmlTextReaderConstName(fReader);
        const xmlChar* value = xmlTextReaderConstValue(fReader);
        if (name && value) {
            list[static_cast<std::size_t>(index)] = AttributePair(FromUTF8(name), FromUTF8(value));
            read = true;
        }
    }
    if (count > 0) {
        // The reader moves back from the attributes to the element, so later navigation starts
        // from it.
        Check(xmlTextReaderMoveToElement(fReader));
    }
    return read;
}

UString Parser::ReadText()
{
    UString text;
    if (fEmpty || fState == kEnded) {
        fState = kEnded;
        return text;
    }
    int nodeType = 0;
    // Text and CDATA runs are joined; an element is pushed back and ends the text, an end tag ends
    // it and marks the element ended.
    while (Advance(true, nodeType)) {
        if (nodeType == kText || nodeType == kCData) {
            text.append(FromUTF8(xmlTextReaderConstValue(fReader)));
            fState = kInContent;
        } else if (nodeType == kElement) {
            fState = kInContent;
            fPushedBack = true;
            return text;
        } else if (nodeType == kEndElement) {
            fState = kEnded;
            return text == kSpaceEncoding ? UString(' ') : text;
        } else if (!text.empty()) {
            return text;
        }
    }
    return text;
}

void Parser::CollectProcessingInstructions(bool collect)
{
    fCollect = collect;
}

bool Parser::GetProcessingInstruction(UString& target, UString& data)
{
    if (fInstructions.empty()) {
        return false;
    }
    // Instructions come out first in, first out.
    target = fInstructions.front().first;
    data = fInstructions.front().second;
    fInstructions.pop_front();
    return true;
}

bool Parser::IsWhitespace(unsigned short unit)
{
    // Tab, line feed, carriage return and space, the four XML whitespace characters.
    return unit == 9 || unit == 10 || unit == 13 || unit == 32;
}

} // namespace Pellix
