// Names as the exports write them. The host keeps every name as the bytes the
// plug-in passed, which a document need not have written in UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavri_export {

// The length of the well-formed UTF-8 sequence that begins text[at] (1 to
// 4), or 0 where none begins: a stray continuation byte, a lead byte not
// followed by its continuations, an overlong form, a surrogate or a code
// point above U+10FFFF.
size_t Utf8SequenceLength(std::string_view text, size_t at);

bool IsUtf8(std::string_view text);

// The name as text that any reader shows: its bytes where they are UTF-8,
// else each byte as its Windows-1252 character (loader/host/exchanged_names.h),
// so never U+FFFD.
std::string ReadableName(std::string_view bytes);

}  // namespace kavri_export
