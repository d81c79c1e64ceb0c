/*
 * Converts between a 5-byte tag with two presence flags and the 32-bit tag word. Each tag byte
 * becomes a 6-bit code, giving 30 bits above the two flag bits.
 */
#include "chunks/DIFFTags.h"

#include "chunks/DIFFErrors.h"

namespace zelnor {

namespace {

constexpr uint32_t HeadersFlag = 1;
constexpr uint32_t ChildrenFlag = 2;
constexpr unsigned FlagBits = 2;
constexpr unsigned CodeBits = 6;
constexpr uint32_t CodeMask = (1u << CodeBits) - 1;

}  // namespace

uint32_t PackTag(std::string_view tag, bool hasChildren, bool hasHeaders) {
  if (tag.size() != TagLength)
    throw EDIFFParseError("DIFF tag must be 5 characters; cannot pack from " + std::to_string(tag.size()) +
                          "-char string \"" + std::string(tag) + "\".");
  uint32_t word = 0;
  // Walking from the last byte down leaves tag[0] in the lowest code bits, where UnpackTag reads
  // first. A byte outside the alphabet packs as code 0.
  for (size_t index = TagLength; index-- > 0;)
    word = (word << CodeBits) | TagCodes[static_cast<unsigned char>(tag[index])];
  return (word << FlagBits) | (hasChildren ? ChildrenFlag : 0) | (hasHeaders ? HeadersFlag : 0);
}

TUnpackedTag UnpackTag(uint32_t tagWord) {
  TUnpackedTag unpacked;
  unpacked.HasHeaders = (tagWord & HeadersFlag) != 0;
  unpacked.HasChildren = (tagWord & ChildrenFlag) != 0;
  unpacked.Tag.resize(TagLength);
  uint32_t codes = tagWord >> FlagBits;
  for (size_t index = 0; index < TagLength; ++index, codes >>= CodeBits)
    unpacked.Tag[index] = static_cast<char>(TagAlphabet[codes & CodeMask]);
  return unpacked;
}

}  // namespace zelnor
