// Command lines given as the program's arguments: read before standard input, through the same
// reader and in the same way.
#include <algorithm>
#include <cstring>
#include <memory>

#include "uci/io.h"
#include "uci/uci.h"
#include "utils/console.h"

namespace uci {

LineReader::Source FirstLinesThenInput(std::vector<std::string> lines) {
    if (lines.empty()) return nullptr;
    auto text = std::make_shared<std::string>();
    for (const std::string& line : lines) {
        *text += line;
        *text += '\n';
    }
    auto served = std::make_shared<size_t>(0);
    return [text, served](char* data, size_t size) -> size_t {
        if (*served < text->size()) {
            const size_t n = std::min(size, text->size() - *served);
            std::memcpy(data, text->data() + *served, n);
            *served += n;
            return n;
        }
        return utils::ReadStandardInput(data, size);
    };
}

bool UciProtocol::Knows(std::string_view word) const {
    return commands.contains(std::string(word));
}

}  // namespace uci
