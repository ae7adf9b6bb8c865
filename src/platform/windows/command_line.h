#pragma once
// Windows hands a program one command line, which the program splits into
// arguments itself. This builds a line that the C runtime's and the shell's
// splitting (CommandLineToArgvW) both turn back into exactly the given arguments.
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform::windows_impl {

// One argument, quoted only when it needs it (empty, or holding a blank, tab,
// line break or double quote). Backslashes are doubled only where they stand
// before a quote, because only there are they read as escapes.
std::wstring quote_argument(std::wstring_view arg);

// The program's path in quotes (the first word is read up to the next quote,
// with no escapes, and a path cannot hold a quote), then each argument quoted.
// Throws std::runtime_error when the path holds a quote.
std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& args);

}  // namespace orvane::platform::windows_impl
