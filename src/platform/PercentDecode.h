#pragma once
// %XX escapes of URLs and URIs, decoded.

#include <optional>
#include <string>
#include <string_view>

namespace mavora {

// `text` with every %XX escape decoded. Nothing when an escape is broken, when
// the text holds NUL (raw or escaped), or when an escape decodes to one of
// `refused` (a path decoder refuses "/" so an escape cannot add a level).
std::optional<std::string> PercentDecode(std::string_view text, std::string_view refused = {});

} // namespace mavora
