#pragma once

#include <string>
#include <string_view>

namespace zelnor {

// Windows' UTF-16 texts (the system's wide calls) and the UTF-8 the rest of
// the program keeps; a text that is not valid in one is converted with the
// system's replacement characters.
std::wstring Utf16(std::string_view text);
std::string Utf8(std::wstring_view text);

}  // namespace zelnor
