// Command lines of the product scripts that supervision runs.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// "<script dir><script> <words...>", every word quoted as one argument (utility/oru_shell.h); empty
// when the script folder cannot be named or a word is refused. The words are only read during the call.
std::string script_line(const char *script, std::initializer_list<std::string_view> words);
