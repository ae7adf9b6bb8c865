/*
 * Builds a Windows command line: the program path in plain quotes, then each argument quoted only
 * when needed. Backslashes are escaped only where they precede a quote.
 */
#include "platform/windows/command_line.h"

#include <stdexcept>

namespace orvane::platform::windows_impl {

std::wstring quote_argument(std::wstring_view arg) {
    // An argument without blanks or quotes passes unchanged; an empty one still gets a pair of
    // quotes.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        // A run of backslashes is counted first, because its meaning depends on what follows it.
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            // Before the closing quote every backslash must be doubled.
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Doubles each backslash and adds one more to escape the quote: one backslash and a
            // quote become three backslashes and the quote.
            out.append(backslashes * 2 + 1, L'\\');
            out.push_back(L'"');
        } else {
            // Backslashes not followed by a quote are literal and are copied as they are.
            out.append(backslashes, L'\\');
            out.push_back(arg[i]);
        }
    }
    out.push_back(L'"');
    return out;
}

std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& args) {
    if (program.find(L'"') != std::wstring_view::npos)
        throw std::runtime_error("A program path cannot contain a double quote.");
    std::wstring line = L"\"";
    line.append(program);
    line.push_back(L'"');
    for (const auto& a : args) {
        line.push_back(L' ');
        line += quote_argument(a);
    }
    return line;
}

}  // namespace orvane::platform::windows_impl
