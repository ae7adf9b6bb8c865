#pragma once
// What the helper program writes about how it was started: its working folder,
// its raw command line, and its arguments as the C runtime and as the shell's
// CommandLineToArgvW split them. A list of length-prefixed UTF-16 fields, so that
// any argument (blanks, quotes, line breaks) comes back exactly.
#include <string>
#include <vector>

namespace orvane::wintest {

struct HelperRecord {
    std::wstring working_folder;
    std::wstring command_line;
    std::vector<std::wstring> crt_argv;    // argv of wmain, program first
    std::vector<std::wstring> shell_argv;  // CommandLineToArgvW, program first
};

inline std::wstring encode_fields(const std::vector<std::wstring>& fields) {
    std::wstring out;
    for (const auto& f : fields) out += std::to_wstring(f.size()) + L':' + f;
    return out;
}

// Empty on a malformed record.
inline std::vector<std::wstring> decode_fields(const std::wstring& text) {
    std::vector<std::wstring> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t colon = text.find(L':', at);
        if (colon == std::wstring::npos || colon == at) return {};
        std::size_t length = 0;
        for (std::size_t i = at; i < colon; ++i) {
            if (text[i] < L'0' || text[i] > L'9') return {};
            length = length * 10 + static_cast<std::size_t>(text[i] - L'0');
        }
        if (length > text.size() - colon - 1) return {};
        fields.push_back(text.substr(colon + 1, length));
        at = colon + 1 + length;
    }
    return fields;
}

}  // namespace orvane::wintest
